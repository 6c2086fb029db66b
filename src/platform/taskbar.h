#pragma once
// Keeping a small helper window out of the desktop's taskbars and pagers. On X11 a frameless
// tool window still gets a taskbar entry from many panels (tint2, for one) unless it carries the
// EWMH states _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER; nothing happens on other
// systems. Standard types only; never throws, failures are ignored.

#include <cstdint>

namespace mirelo::platform {

// Marks the X11 window `x11_window` (a widget's winId() under the xcb platform) to be left out
// of taskbars and pagers. Call it while the window is not mapped, before every map: window
// managers drop the states of a withdrawn window, and Qt keeps the states it finds at the map.
void keep_out_of_taskbars(std::uintptr_t x11_window);

}  // namespace mirelo::platform
