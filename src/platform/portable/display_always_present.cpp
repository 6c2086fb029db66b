// On Windows and macOS the desktop is always there for a program the user starts; Qt's platform
// plugin does not depend on an environment variable naming it.
#include "platform/display.h"

namespace mirelo::platform {

std::string missing_display_reason() {
    return {};
}

}  // namespace mirelo::platform
