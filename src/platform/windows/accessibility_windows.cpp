#include "platform/accessibility.h"

namespace mirelo::platform {

// A low-level keyboard hook needs no permission on Windows.
bool accessibility_trusted(bool) {
    return true;
}

}  // namespace mirelo::platform
