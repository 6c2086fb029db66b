// The compositing-manager check against the rig's Xvfb, which runs none: the test plays the
// compositor's part by taking the _NET_WM_CM_S<screen> selection, as a compositor does at start.
#include <cstdlib>
#include <string>

// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/compositor.h"
#include "support/x11_display.h"

namespace mirelo::platform {
namespace {

class CompositorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("DISPLAY");
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
        selection_ = XInternAtom(display_, name.c_str(), False);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSync(display_, False);
    }
    void TearDown() override {
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    void own_selection(bool own) {
        XSetSelectionOwner(display_, selection_, own ? window_ : 0, CurrentTime);
        XSync(display_, False);
    }

    Display* display_ = nullptr;
    Atom selection_ = 0;
    Window window_ = 0;
};

TEST_F(CompositorTest, ACompositingManagerIsSeenByItsSelectionOwner) {
    own_selection(false);
    EXPECT_FALSE(compositing_manager_running()) << "nobody owns the selection";
    own_selection(true);
    EXPECT_TRUE(compositing_manager_running());
    own_selection(false);
    EXPECT_FALSE(compositing_manager_running()) << "the compositor stopped";
}

TEST_F(CompositorTest, TheSelectionOfAnotherScreenDoesNotCount) {
    const Atom other = XInternAtom(display_, "_NET_WM_CM_S7", False);
    XSetSelectionOwner(display_, other, window_, CurrentTime);
    XSync(display_, False);
    EXPECT_FALSE(compositing_manager_running());
}

TEST_F(CompositorTest, WithoutADisplayNothingComposites) {
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":65000", 1);  // nothing listens there
    EXPECT_FALSE(compositing_manager_running());
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace mirelo::platform
