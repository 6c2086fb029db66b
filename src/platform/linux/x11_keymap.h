#pragma once
// The one lookup from an X keycode to the keysym that names the key, shared by the global hook
// and the settings window's capture, so both always name a key alike.

#include <X11/Xlib.h>

namespace mirelo::platform::x11 {

// Group 0, level 0: Shift, AltGr, NumLock and Caps Lock must not change which key this is.
KeySym level0_keysym(Display* display, unsigned int keycode);

}  // namespace mirelo::platform::x11
