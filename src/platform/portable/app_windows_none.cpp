// Linux: Qt's WindowStaysOnTopHint and activateWindow are all the window manager is asked for.
#include "platform/app_windows.h"

namespace mirelo::platform {

void activate_this_application() {}

void float_window_above_others(std::uintptr_t /*native_view*/) {}

}  // namespace mirelo::platform
