#pragma once
// The paste chord through the compositor's virtual-keyboard protocol (zwp_virtual_keyboard_v1,
// wlroots compositors such as sway), from a keyboard whose keymap is the standard evdev one: every
// key has the code a physical keyboard gives it (`v` is keycode 55). Toolkits that match a
// shortcut by its hardware code as well as by its symbol (GTK 3) ignore a chord from a keymap
// that numbers only the keys it needs.

#include <memory>
#include <string>

#include "platform/wayland_session.h"

namespace mirelo::platform {

// The standard keymap (rules evdev, model pc105, layout us) as XKB text; empty when the system's
// XKB data cannot build it.
std::string standard_keymap_text();

// Null when no standard keymap can be built here.
std::unique_ptr<PasteKeystroke> create_virtual_keyboard_keystroke();

}  // namespace mirelo::platform
