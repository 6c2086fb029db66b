#pragma once
// Whether a compositing manager draws the desktop. Without one, the transparent parts of a
// translucent window reach the screen as black, so the windows draw themselves opaque instead.
// Standard types only.

namespace mirelo::platform {

// X11: the _NET_WM_CM_S<screen> selection of the default screen of $DISPLAY has an owner. On
// systems that always composite (macOS, Windows) true. False without an X display, where
// nothing can be composited either. Never throws.
bool compositing_manager_running();

}  // namespace mirelo::platform
