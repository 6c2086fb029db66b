#include "platform/active_window.h"

namespace mirelo::platform {

// The paste goes to the foreground window as it is: the status window never takes the focus on
// Windows, so there is nothing to remember or bring back.
FocusTarget current_focus_target() {
    return 0;
}

bool activate_focus_target(FocusTarget) {
    return false;
}

}  // namespace mirelo::platform
