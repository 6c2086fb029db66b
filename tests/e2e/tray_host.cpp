/*
 * Plays the tray's side of the X11 system tray and XEmbed protocols on its own display connection.
 * The constructor creates a small window, makes it owner of the tray selection and announces it;
 * wait_for_icon then answers a dock request by moving the program's window into it.
 * choose_menu_entry drives the result with XTest input at the same screen position, so it needs an
 * icon embedded first. Both calls need a display that opened, which ok() tells.
 */
#include "tray_host.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <thread>

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;

constexpr long SYSTEM_TRAY_REQUEST_DOCK = 0;
constexpr long XEMBED_EMBEDDED_NOTIFY = 0;
// The top-right corner, clear of the windows tests open at the top left.
constexpr int ICON_MARGIN = 4;
constexpr int ICON_SIZE = 22;

// Press and release go out together; the pause gives the menu time to handle one key before the
// next arrives.
void tap_key(Display* display, KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(80ms);
}

}  // namespace

TrayHost::TrayHost() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        return;
    }
    const int screen = DefaultScreen(display_);
    // override_redirect keeps a window manager from moving or framing the window, so the click
    // position worked out from icon_x_ stays right.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    // On a screen 1280 wide this gives 1280 - 22 - 4 = 1254.
    icon_x_ = DisplayWidth(display_, screen) - ICON_SIZE - ICON_MARGIN;
    manager_ = XCreateWindow(display_, RootWindow(display_, screen), icon_x_, ICON_MARGIN,
                             ICON_SIZE, ICON_SIZE, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attributes);
    // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display_, selection_name.c_str(), False);
    // Ownership comes before the broadcast, so a program that reacts to it finds an owner to dock
    // with.
    XSetSelectionOwner(display_, selection, manager_, CurrentTime);

    // Programs that started first learn of the new tray from this broadcast.
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = RootWindow(display_, screen);
    announce.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(manager_);
    XSendEvent(display_, RootWindow(display_, screen), False, StructureNotifyMask, &announce);
    XMapWindow(display_, manager_);
    XSync(display_, False);
}

TrayHost::~TrayHost() {
    if (display_ != nullptr) {
        if (manager_ != 0) {
            XDestroyWindow(display_, manager_);
        }
        XCloseDisplay(display_);
    }
}

bool TrayHost::wait_for_icon(std::chrono::milliseconds limit) {
    const Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // XNextEvent blocks on an empty queue, so XPending guards it and the time limit holds.
        // Events other than a dock request are dropped.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode &&
                event.xclient.data.l[1] == SYSTEM_TRAY_REQUEST_DOCK) {
                // In a dock request l[1] is the opcode and l[2] the window to embed.
                icon_ = static_cast<Window>(event.xclient.data.l[2]);
                XReparentWindow(display_, icon_, manager_, 0, 0);
                XResizeWindow(display_, icon_, ICON_SIZE, ICON_SIZE);
                // Tells the icon it is embedded, with the tray window as its embedder in l[3]; the
                // zeroed event leaves l[2] and l[4] at 0.
                XEvent notify{};
                notify.xclient.type = ClientMessage;
                notify.xclient.window = icon_;
                notify.xclient.message_type = XInternAtom(display_, "_XEMBED", False);
                notify.xclient.format = 32;
                notify.xclient.data.l[0] = CurrentTime;
                notify.xclient.data.l[1] = XEMBED_EMBEDDED_NOTIFY;
                notify.xclient.data.l[3] = static_cast<long>(manager_);
                XSendEvent(display_, icon_, False, NoEventMask, &notify);
                XSync(display_, False);
                std::this_thread::sleep_for(500ms);  // the icon maps and paints itself
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void TrayHost::choose_menu_entry(int entries) {
    const int screen = DefaultScreen(display_);
    XRaiseWindow(display_, manager_);
    XSync(display_, False);
    // Aims at the middle of the icon: with icon_x_ at 1254 that is x = 1254 + 11 = 1265, y = 4 +
    // 11 = 15.
    XTestFakeMotionEvent(display_, screen, icon_x_ + ICON_SIZE / 2, ICON_MARGIN + ICON_SIZE / 2,
                         CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(150ms);
    XTestFakeButtonEvent(display_, 3, True, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(700ms);  // the menu pops up
    // Away from the menu, so the pointer selects nothing; the keys choose.
    XTestFakeMotionEvent(display_, screen, 2, DisplayHeight(display_, screen) - 2, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(150ms);
    // With entries = 2 the keys are Down, Down, Return; with 0 only Return is sent.
    for (int i = 0; i < entries; ++i) {
        tap_key(display_, XK_Down);
    }
    tap_key(display_, XK_Return);
}

}  // namespace mirelo::testing
