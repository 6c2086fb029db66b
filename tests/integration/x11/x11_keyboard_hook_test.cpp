// The X11 keyboard hook against a real X server (the rig's Xvfb, and private ones for the tests
// that kill their server).
#include "platform/linux/keyboard_hook_x11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "hotkey/hotkey_controller.h"
#include "hotkey/key_names.h"
#include "support/fake_settings.h"
#include "support/x11_display.h"
#include "support/x11_test_support.h"

namespace mirelo {
namespace {

using platform::HookKey;
using platform::x11::X11KeyboardHook;
using namespace testing;

// Starts a hook that records "press <key string>" and "release <key string>".
std::unique_ptr<X11KeyboardHook> recording_hook(Recorder& recorder,
                                                const std::string& display = {}) {
    auto hook = std::make_unique<X11KeyboardHook>(display);
    const bool started = hook->start(
        [&recorder](const HookKey& key) { recorder.add("press " + key_to_str(key)); },
        [&recorder](const HookKey& key) { recorder.add("release " + key_to_str(key)); });
    EXPECT_TRUE(started) << hook->last_error();
    return hook;
}

TEST(X11KeyboardHook, InjectedKeysReachTheListenerWhileAnotherClientHasTheFocus) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    FocusedWindow focused;
    ASSERT_TRUE(focused.has_focus());
    Recorder recorder;
    auto hook = recording_hook(recorder);
    ASSERT_TRUE(hook->is_alive());

    XConnection keyboard;
    keyboard.tap(XK_Alt_R);
    keyboard.tap(XK_ISO_Level3_Shift);
    keyboard.tap(XK_F5);
    keyboard.tap(XK_a);

    const std::vector<std::string> expected = {
        "press Key.alt_r", "release Key.alt_r", "press Key.alt_gr", "release Key.alt_gr",
        "press Key.f5",    "release Key.f5",    "press vk:97",      "release vk:97"};
    EXPECT_EQ(recorder.wait_for(expected.size()), expected);

    // Nothing was taken from the focused client: it got every key too.
    const std::vector<unsigned> all = {focused.keycode(XK_Alt_R),
                                       focused.keycode(XK_ISO_Level3_Shift), focused.keycode(XK_F5),
                                       focused.keycode(XK_a)};
    EXPECT_TRUE(eventually([&] { return focused.presses_received() == all; }));
    EXPECT_TRUE(focused.has_focus());
    hook->stop();
    EXPECT_FALSE(hook->is_alive());
}

TEST(X11KeyboardHook, AHeldHotkeyGivesOneStartAndOneEnd) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    FocusedWindow focused;
    FakeSettings settings;
    settings.put("hotkey", "Key.f5");  // modifier keys do not auto-repeat, function keys do
    Recorder calls;
    HotkeyController controller(
        settings, [&] { calls.add("start"); }, [&] { calls.add("end"); });
    controller.start();
    ASSERT_TRUE(controller.is_listener_alive());

    XConnection keyboard;
    keyboard.key(XK_F5, true);
    EXPECT_EQ(calls.wait_for(1), std::vector<std::string>{"start"});
    // Held long enough for the server's auto-repeat, which the focused client sees.
    const unsigned f5 = focused.keycode(XK_F5);
    EXPECT_TRUE(eventually(
        [&] {
            const auto presses = focused.presses_received();
            return std::count(presses.begin(), presses.end(), f5) > 3;
        },
        3s));
    keyboard.key(XK_F5, false);
    EXPECT_EQ(calls.wait_for(2), (std::vector<std::string>{"start", "end"}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.lines().size(), 2u);
    controller.stop();
}

TEST(X11KeyboardHook, TheListenerDiesWithItsConnectionAndRestartBringsItBack) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    auto first = std::make_unique<PrivateXServer>();
    std::string display = first->name();

    FakeSettings settings;
    Recorder calls;
    HotkeyController controller(
        settings, [&] { calls.add("start"); }, [&] { calls.add("end"); },
        [&display] { return std::make_unique<X11KeyboardHook>(display); });
    controller.start();
    ASSERT_TRUE(controller.is_listener_alive());

    first->stop();  // the hook's connection is the only one to that server
    EXPECT_TRUE(eventually([&] { return !controller.is_listener_alive(); }));
    controller.restart_if_dead();  // no server: the new listener cannot start
    EXPECT_FALSE(controller.is_listener_alive());

    PrivateXServer second;
    display = second.name();
    controller.restart_if_dead();
    ASSERT_TRUE(controller.is_listener_alive());
    {
        XConnection keyboard(second.name());
        keyboard.tap(XK_Alt_R);
    }
    EXPECT_EQ(calls.wait_for(2), (std::vector<std::string>{"start", "end"}));
    controller.stop();
}

// The settings window pauses the hotkey while it is open and starts it again when it closes:
// within one process, a stopped listener is replaced by one that hears the keys again.
TEST(X11KeyboardHook, AStoppedControllerStartedAgainHearsTheHotkey) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    FocusedWindow focused;
    FakeSettings settings;
    Recorder calls;
    HotkeyController controller(
        settings, [&] { calls.add("start"); }, [&] { calls.add("end"); });
    controller.start();
    ASSERT_TRUE(controller.is_listener_alive());
    controller.stop();
    EXPECT_TRUE(controller.is_paused());

    XConnection keyboard;
    keyboard.tap(XK_Alt_R);  // while paused: heard by the focused client only
    EXPECT_TRUE(eventually([&] { return !focused.presses_received().empty(); }));
    EXPECT_TRUE(calls.lines().empty());

    controller.start();
    ASSERT_TRUE(controller.is_listener_alive());
    EXPECT_FALSE(controller.is_paused());
    keyboard.tap(XK_Alt_R);
    EXPECT_EQ(calls.wait_for(2), (std::vector<std::string>{"start", "end"}));
    controller.stop();
}

TEST(X11KeyboardHook, WithoutAServerStartFailsWithAReason) {
    X11KeyboardHook hook(":4095");
    EXPECT_FALSE(hook.start({}, {}));
    EXPECT_FALSE(hook.is_alive());
    EXPECT_EQ(hook.last_error(), "cannot open X display \":4095\"");
}

}  // namespace
}  // namespace mirelo
