#pragma once
// The X server's keymap as the X11 global hook reads it, for code that must name a key exactly as
// the hook does without X headers of its own (the settings window's hotkey capture).

#include <cstdint>

namespace mirelo::platform {

// The keysym of an X keycode at group 0, level 0: the keysym the X11 hook reports for that key,
// whatever NumLock, Caps Lock, Shift or AltGr do to it. Read from the X server at $DISPLAY (the
// one the hook listens to); 0 when the key has no keysym, the keycode is not one X uses (8 to
// 255), no X server answers, or the system has no X11.
unsigned long x11_level0_keysym(std::uint32_t keycode);

}  // namespace mirelo::platform
