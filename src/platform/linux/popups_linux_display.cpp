// Whether the X display named by DISPLAY accepts a connection.
#include <X11/Xlib.h>

#include <cstdlib>

namespace mirelo::platform {

// WORKAROUND: QApplication ends the process when its platform plugin cannot connect, so the X
// display is probed before one is created for a pop-up.
bool x_display_answers() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return false;
    }
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr) {
        return false;
    }
    XCloseDisplay(connection);
    return true;
}

}  // namespace mirelo::platform
