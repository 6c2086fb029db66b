#pragma once
// Whether the desktop's own key binding reaches the program in a session where the desktop
// watches the key (Wayland). Known only once the desktop has answered: a portal's binding may
// wait for the user's answer in a dialog and may still fail after the call was accepted, and a
// sway that accepts the IPC subscription may have no binding for the program in its config.

#include <string>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/trigger_hook.h"

namespace mirelo::platform {

enum class DesktopTriggerReach {
    settling,     // a desktop source is still waiting for the desktop's answer
    reaches,      // a desktop binding will report the key
    unreachable,  // no desktop binding: only the command line (`mirelo --toggle`) is left
};

struct DesktopTriggerCheck {
    DesktopTriggerReach reach = DesktopTriggerReach::unreachable;
    // sway's IPC listens but its config binds no key to the program's commands.
    bool sway_without_bindings = false;
};

// Asks the hook's sources; a hook that is not a trigger hook (X11) always reaches.
DesktopTriggerCheck desktop_trigger_reach(const KeyboardHook& hook);
// The same for the given sources of a trigger hook.
DesktopTriggerCheck desktop_trigger_reach_of(const std::vector<const TriggerSource*>& sources);

// Whether a sway config text binds a key to one of the program's commands (the nop commands
// the sway source listens for, or an exec of its command line).
bool sway_config_binds_program(const std::string& config_text);

}  // namespace mirelo::platform
