// Systems whose hook sees the keyboard itself: the key always reaches the program.
#include "platform/desktop_trigger_reach.h"

namespace mirelo::platform {

DesktopTriggerCheck desktop_trigger_reach(const KeyboardHook&) {
    return {DesktopTriggerReach::reaches, false};
}

DesktopTriggerCheck desktop_trigger_reach_of(const std::vector<const TriggerSource*>&) {
    return {DesktopTriggerReach::reaches, false};
}

}  // namespace mirelo::platform
