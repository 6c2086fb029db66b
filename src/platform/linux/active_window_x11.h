#pragma once
// The X11 forms of the focus target and of the hotkey's trust check; the session's own choice
// (X11 or Wayland) is made in session_dispatch_linux.cpp.

#include "platform/active_window.h"

namespace mirelo::platform {

FocusTarget x11_current_focus_target();
bool x11_activate_focus_target(FocusTarget target);
bool x11_accessibility_trusted();

}  // namespace mirelo::platform
