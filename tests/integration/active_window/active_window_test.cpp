// The rig runs no window manager, so nobody keeps _NET_ACTIVE_WINDOW: the test writes the root
// property itself and plays the window manager's part for the activation request, selecting
// SubstructureRedirect on the root window the way a window manager does.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/accessibility.h"
#include "platform/active_window.h"
#include "support/x11_display.h"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;

class ActiveWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("DISPLAY");
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        root_ = DefaultRootWindow(display_);
        active_atom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        first_ = XCreateSimpleWindow(display_, root_, 0, 0, 50, 50, 0, 0, 0);
        second_ = XCreateSimpleWindow(display_, root_, 60, 0, 50, 50, 0, 0, 0);
        XSync(display_, False);
    }
    void TearDown() override {
        if (display_ == nullptr) {
            return;
        }
        XDeleteProperty(display_, root_, active_atom_);
        XDestroyWindow(display_, first_);
        XDestroyWindow(display_, second_);
        XCloseDisplay(display_);
    }

    void publish_active(Window window) {
        const long value = static_cast<long>(window);
        XChangeProperty(display_, root_, active_atom_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(display_, False);
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    Atom active_atom_ = 0;
    Window first_ = 0;
    Window second_ = 0;
};

// Receives the client messages sent to the root window, as a window manager would.
class FakeWindowManager {
  public:
    FakeWindowManager() : display_(XOpenDisplay(nullptr)) {
        XSelectInput(display_, DefaultRootWindow(display_),
                     SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~FakeWindowManager() { XCloseDisplay(display_); }

    std::optional<XClientMessageEvent> next_activation(std::chrono::milliseconds limit) {
        const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage && event.xclient.message_type == active) {
                    return event.xclient;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

  private:
    Display* display_;
};

TEST_F(ActiveWindowTest, ReadsThePublishedActiveWindow) {
    EXPECT_EQ(current_focus_target(), 0u) << "no window manager publishes it yet";
    publish_active(first_);
    EXPECT_EQ(current_focus_target(), static_cast<FocusTarget>(first_));
    publish_active(second_);
    EXPECT_EQ(current_focus_target(), static_cast<FocusTarget>(second_));
}

TEST_F(ActiveWindowTest, AsksTheWindowManagerToActivateTheSavedWindow) {
    FakeWindowManager manager;
    publish_active(second_);  // the focus moved away after the press

    EXPECT_TRUE(activate_focus_target(first_));
    const auto message = manager.next_activation(2s);
    ASSERT_TRUE(message.has_value()) << "no _NET_ACTIVE_WINDOW request reached the root";
    EXPECT_EQ(message->window, first_);
    EXPECT_EQ(message->format, 32);
    EXPECT_EQ(message->data.l[0], 2) << "source indication: on the user's behalf";
    EXPECT_EQ(static_cast<Window>(message->data.l[2]), second_);
}

TEST_F(ActiveWindowTest, LeavesAnAlreadyActiveWindowAlone) {
    FakeWindowManager manager;
    publish_active(first_);
    EXPECT_FALSE(activate_focus_target(first_));
    EXPECT_FALSE(activate_focus_target(0));
    EXPECT_FALSE(manager.next_activation(300ms).has_value());
}

// The paste chord is picked by these names (WM_CLASS: instance, then class).
TEST_F(ActiveWindowTest, ClassNamesOfTheTargetOrOfTheFocusedWindow) {
    XClassHint hint;
    hint.res_name = const_cast<char*>("xterm");
    hint.res_class = const_cast<char*>("XTerm");
    XSetClassHint(display_, first_, &hint);
    // A toolkit may give the focus to a child of the top-level window that carries WM_CLASS.
    const Window child = XCreateSimpleWindow(display_, first_, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display_, first_);
    XMapWindow(display_, child);
    XSync(display_, False);
    const std::vector<std::string> xterm = {"xterm", "XTerm"};

    EXPECT_EQ(focus_target_class_names(first_), xterm);
    EXPECT_EQ(focus_target_class_names(child), xterm);
    EXPECT_EQ(focus_target_class_names(second_), std::vector<std::string>{}) << "no WM_CLASS";

    XSetInputFocus(display_, child, RevertToParent, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(focus_target_class_names(0), xterm) << "target 0 asks the input focus";

    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(focus_target_class_names(0), std::vector<std::string>{});
    XDestroyWindow(display_, child);
}

// The window may close between the press and the paste; the lookup must not end the program
// through Xlib's default error handler.
TEST_F(ActiveWindowTest, AWindowThatIsGoneHasNoClassNames) {
    const Window gone = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    EXPECT_EQ(focus_target_class_names(gone), std::vector<std::string>{});
    EXPECT_EQ(focus_target_class_names(0x7fffffff), std::vector<std::string>{});
}

TEST_F(ActiveWindowTest, WithoutADisplay) {
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":65000", 1);  // nothing listens there
    EXPECT_EQ(current_focus_target(), 0u);
    EXPECT_THROW(activate_focus_target(first_), std::runtime_error);
    EXPECT_FALSE(accessibility_trusted(true));
    EXPECT_EQ(focus_target_class_names(first_), std::vector<std::string>{});
    setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(ActiveWindowTest, XvfbOffersTheRawKeyEvents) {
    EXPECT_TRUE(accessibility_trusted(true));
    EXPECT_TRUE(accessibility_trusted(false));
}

}  // namespace
}  // namespace mirelo::platform
