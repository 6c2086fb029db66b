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

// Ctrl+V pastes into every Windows program, the consoles of Windows 10 and later included.
std::vector<std::string> focus_target_class_names(FocusTarget) {
    return {};
}

}  // namespace mirelo::platform
