#pragma once
// How the X11 hook names a key: a keysym (taken at group 0, level 0) becomes a named key, a key
// code carrying the keysym, or a key code carrying only its character. The settings window's
// capture takes the same level-0 keysym of the key's X keycode (platform/x11_keymap.h) through
// the same table, so a captured key equals what the hook reports.

#include <optional>
#include <string>

#include "platform/keyboard_hook.h"

namespace mirelo::platform::linux_keys {

// The hook's name for a keysym of the named-key table ("alt_r", "f5", "space" ...), if it has one.
std::optional<std::string> key_name(unsigned long keysym);

// The character a keysym types (Latin-1 and Unicode keysyms), as UTF-8.
std::optional<std::string> keysym_character(unsigned long keysym);

// The key the hook reports for a keysym; NoSymbol (0) gives a key code without vk or character.
HookKey hook_key(unsigned long keysym);

}  // namespace mirelo::platform::linux_keys
