#pragma once
// How the macOS event tap names a key: the modifier keys, Caps Lock and F1 to F15 are named keys
// (the same 24 key codes the settings window's capture knows), every other key is a key code
// carrying its macOS virtual key code. Pure, so it is tested on every system.

#include <optional>
#include <string>

#include "platform/keyboard_hook.h"

namespace mirelo::platform::mac_keys {

// The hook's name for a macOS virtual key code ("cmd_r", "f5" ...), if it has one.
std::optional<std::string> key_name(int key_code);

// The key the event tap reports for a macOS virtual key code.
HookKey hook_key(int key_code);

// For a flags-changed event of a modifier key: whether the key went down, from the event's flags
// (the device-dependent left/right bits); nothing for a key that is not a modifier.
std::optional<bool> modifier_is_down(int key_code, unsigned long long flags);

}  // namespace mirelo::platform::mac_keys
