// The focus target on X11 through EWMH: the window manager publishes the active window in the
// root window's _NET_ACTIVE_WINDOW property and activates a window when asked by a client
// message of the same name. Each call uses a connection of its own, because the caller is the
// hotkey thread or a dictation worker, never the GUI thread's Qt connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux/active_window_x11.h"

namespace mirelo::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle open_display() {
    return DisplayHandle(XOpenDisplay(nullptr));
}

// The window named by the root's _NET_ACTIVE_WINDOW, or 0 when the property is absent or empty.
Window read_active_window(Display* display) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &remaining, &data);
    Window window = 0;
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
        // Format 32 properties come back as an array of long, whatever the width of long.
        window = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) {
        XFree(data);
    }
    return window;
}

}  // namespace

FocusTarget x11_current_focus_target() {
    const DisplayHandle display = open_display();
    if (!display) {
        return 0;
    }
    return static_cast<FocusTarget>(read_active_window(display.get()));
}

bool x11_activate_focus_target(FocusTarget target) {
    const DisplayHandle display = open_display();
    if (!display) {
        throw std::runtime_error("X ディスプレイに接続できません");
    }
    const Window window = static_cast<Window>(target);
    const Window active = read_active_window(display.get());
    if (window == 0 || window == active) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display.get();
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication 2: the request comes on the user's behalf (as from a pager), so the
    // window manager does not apply its focus-stealing prevention.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(active);
    const Status sent = XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display.get(), False);
    if (sent == 0) {
        throw std::runtime_error(
            "_NET_ACTIVE_WINDOW を送信できません (window=" + std::to_string(window) + ")");
    }
    return true;
}

}  // namespace mirelo::platform
