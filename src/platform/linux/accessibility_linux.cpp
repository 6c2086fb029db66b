// On X11 there is no permission to ask for: the hotkey works when a display answers and offers
// the XInput 2.2 raw key events that the keyboard hook listens to.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/linux/active_window_x11.h"

namespace mirelo::platform {

bool x11_accessibility_trusted() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    bool trusted = false;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        int major = 2;
        int minor = 2;
        // The server answers with the version it supports up to the one announced.
        trusted = XIQueryVersion(display, &major, &minor) == Success &&
                  (major > 2 || (major == 2 && minor >= 2));
    }
    XCloseDisplay(display);
    return trusted;
}

}  // namespace mirelo::platform
