// A compositing manager announces itself on X11 by owning the selection _NET_WM_CM_S<n> of the
// screen it composites (the EWMH rule). The question is asked on a connection of its own, so it
// works whichever connection the toolkit uses, and is cheap enough for each window built.
#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/compositor.h"

namespace mirelo::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

bool compositing_manager_running() {
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        return false;
    }
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display.get()));
    const Atom atom = XInternAtom(display.get(), selection.c_str(), False);
    return atom != None && XGetSelectionOwner(display.get(), atom) != None;
}

}  // namespace mirelo::platform
