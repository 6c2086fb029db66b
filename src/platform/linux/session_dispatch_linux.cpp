// The focus target and the hotkey's trust check by session: X11 as before; on Wayland, sway's IPC
// where it answers, and otherwise nothing (no protocol tells a client which window has the
// focus, and an X11 answer through XWayland would name a stranger).
#include "platform/accessibility.h"
#include "platform/active_window.h"
#include "platform/linux/active_window_x11.h"
#include "platform/linux/focus_sway.h"
#include "platform/linux/sway_ipc.h"
#include "platform/wayland_session.h"

namespace mirelo::platform {

FocusTarget current_focus_target() {
    if (!is_wayland_session()) {
        return x11_current_focus_target();
    }
    return sway::socket_path() ? sway::current_focus_target() : 0;
}

bool activate_focus_target(FocusTarget target) {
    if (!is_wayland_session()) {
        return x11_activate_focus_target(target);
    }
    return sway::socket_path() ? sway::activate_focus_target(target) : false;
}

// On Wayland no permission lets a program watch the keyboard; whether the push-to-talk key
// reaches the program depends on the desktop's trigger sources, which the start-up reports.
bool accessibility_trusted(bool /*prompt*/) {
    return is_wayland_session() || x11_accessibility_trusted();
}

}  // namespace mirelo::platform
