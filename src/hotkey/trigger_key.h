#pragma once
// The key object that stands for a key string: what a trigger source reports when the desktop,
// not the program, watched the key, so that the hotkey controller matches it as the hotkey.

#include <string_view>

#include "platform/keyboard_hook.h"

namespace mirelo {

// The inverse of key_to_str for the three forms ("Key.name", "vk:N", "char:c"); any other text
// gives a key whose string is "unknown:", which matches no hotkey.
platform::HookKey hook_key_for(std::string_view key_str);

// Whether a key string has one of the three forms, so that some key can match it ("", "alt" or
// "vk:x" match none).
bool names_a_key(std::string_view key_str);

}  // namespace mirelo
