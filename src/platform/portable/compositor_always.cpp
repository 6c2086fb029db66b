// macOS and Windows always composite their windows.
#include "platform/compositor.h"

namespace mirelo::platform {

bool compositing_manager_running() {
    return true;
}

}  // namespace mirelo::platform
