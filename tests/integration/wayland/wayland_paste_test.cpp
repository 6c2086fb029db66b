/*
 * Runs helper programs as child processes, builds a paste key from a set of compositor globals,
 * and uses the clipboard of a live Wayland compositor. The tests outside the fixture need no
 * compositor. The fixture's tests share the process-wide WAYLAND_DISPLAY, which SetUp fills from
 * the rig's variable and TearDown removes. Text set through the clipboard object is read back by a
 * separate wl-paste process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux/helper_process.h"
#include "platform/wayland_session.h"
#include "support/x11_display.h"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;

TEST(HelperProcess, HandsOverTheInputAndCollectsOutputErrorsAndStatus) {
    // cat ends only at end of input, so the runner must close the helper's input after writing it.
    // The quotes and $(x) come back unexpanded because they travel as input, not as shell text.
    const HelperResult result =
        run_helper({"sh", "-c", "cat; echo trouble >&2; exit 3"}, "今日は晴れ。\n'$(x)'", 10s);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "今日は晴れ。\n'$(x)'");
    EXPECT_EQ(result.errors, "trouble\n");
}

// wl-copy leaves a child behind that keeps what it inherited: the runner must return when the
// helper itself ends, not when everything holding its output has closed it.
TEST(HelperProcess, ReturnsWhenTheHelperEndsThoughAChildItLeftKeepsItsOutput) {
    // The background sleep keeps the output open for 20 s. Waiting for end of file would hit the
    // 10 s limit and set timed_out.
    const HelperResult result = run_helper({"sh", "-c", "sleep 20 & echo served"}, {}, 10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "served\n");
}

TEST(HelperProcess, AHelperPastItsLimitIsEndedAndAMissingOneIsReported) {
    const HelperResult slow = run_helper({"sleep", "30"}, {}, 200ms);
    EXPECT_TRUE(slow.started);
    EXPECT_TRUE(slow.timed_out);
    const HelperResult missing = run_helper({"mirelo-no-such-helper"}, {}, 1s);
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.output.find("mirelo-no-such-helper"), std::string::npos);
}

TEST(WaylandKeystroke, WithoutAnyProtocolThePasteKeyIsUnavailableAndSaysWhy) {
    WaylandGlobals nothing;
    // Connected, with the other fields left at their defaults, so the missing protocols are the
    // cause and not a missing connection.
    nothing.connected = true;
    const auto keystroke = create_wayland_paste_keystroke(nothing);
    EXPECT_FALSE(keystroke->available());
    EXPECT_THROW(keystroke->send_paste_chord(), std::runtime_error);
    EXPECT_NE(keystroke->name().find("clipboard only"), std::string::npos);
}

class SwayClipboard : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before getenv, whose null for an unset variable must not be handed to setenv.
        MIRELO_REQUIRE_ENV("MIRELO_RIG_WAYLAND_DISPLAY");
        ::setenv("WAYLAND_DISPLAY", std::getenv("MIRELO_RIG_WAYLAND_DISPLAY"), 1);
    }
    void TearDown() override { ::unsetenv("WAYLAND_DISPLAY"); }
};

TEST_F(SwayClipboard, TheCompositorsGlobalsAreSeen) {
    const WaylandGlobals globals = probe_wayland_globals();
    EXPECT_TRUE(globals.connected) << globals.error;
    EXPECT_TRUE(globals.data_control);
    EXPECT_TRUE(globals.virtual_keyboard);
    EXPECT_FALSE(globals.kde_fake_input);
    EXPECT_TRUE(create_wayland_paste_keystroke(globals)->available());
}

TEST_F(SwayClipboard, TextIsOnTheClipboardExactlyAsGivenWithNoWindowAtAll) {
    const auto clipboard = create_wayland_clipboard();
    for (const std::string text :
         {"今日は晴れ。", "line one\nline two\n", "-n --help $(rm x) 'q'"}) {
        ASSERT_NO_THROW(clipboard->set_text(text)) << text;
        // Without --no-newline wl-paste may add a newline of its own and the comparison would
        // fail; the newline ending the second sample is still expected.
        const HelperResult read = run_helper({"wl-paste", "--no-newline"}, {}, 5s);
        EXPECT_EQ(read.output, text);
    }
}

TEST_F(SwayClipboard, AClipboardThatCannotBeReachedIsAClearFailure) {
    ::setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-9", 1);
    // Outside the try block: creating the clipboard must succeed, and the failure has to come from
    // set_text.
    const auto clipboard = create_wayland_clipboard();
    try {
        clipboard->set_text("x");
        FAIL() << "no failure without a compositor";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("wl-copy"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace mirelo::platform
