// macOS and Windows: the window's type already keeps it out of the Dock and the taskbar.
#include "platform/taskbar.h"

namespace mirelo::platform {

void keep_out_of_taskbars(std::uintptr_t /*x11_window*/) {}

}  // namespace mirelo::platform
