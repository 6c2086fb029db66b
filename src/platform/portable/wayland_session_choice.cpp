/*
 * Judges from two environment variables whether the session is Wayland, and on Linux uses that
 * answer to set Qt's platform variable.
 */
#include <cstdlib>
#include <cstring>

#include "platform/wayland_session.h"

namespace mirelo::platform {

bool wayland_session_from(const char* wayland_display, const char* session_type) {
    if (wayland_display != nullptr && *wayland_display != '\0') {
        return true;
    }
    return session_type != nullptr && std::strcmp(session_type, "wayland") == 0;
}

bool is_wayland_session() {
#ifdef __linux__
    return wayland_session_from(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
#else
    return false;
#endif
}

void prefer_wayland_qt_platform() {
#ifdef __linux__
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (is_wayland_session() && (chosen == nullptr || *chosen == '\0')) {
        // Overwrite is 1 because a variable that is set but empty also gets here, and 0 would
        // leave it empty.
        setenv("QT_QPA_PLATFORM", "wayland;xcb", 1);
    }
#endif
}

}  // namespace mirelo::platform
