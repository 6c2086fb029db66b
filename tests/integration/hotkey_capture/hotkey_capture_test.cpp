// The hotkey capture of the settings window against the real X server: XTest presses a key while
// the window holds the keyboard grab, and the captured key string must equal the one the X11 hook
// reports for that key. (The grab does not hide the key from the hook: raw events reach every
// XInput 2.2 client.)
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "hotkey/key_names.h"
#include "platform/linux/x11_keyboard_hook.h"
#include "settings_window_fakes.h"
#include "x11_display.h"
#include "x11_test_support.h"

namespace mirelo::testing {
namespace {

class HotkeyCaptureOnX11 : public SettingsWindowTest {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("DISPLAY");
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs the xcb platform";
        }
        SettingsWindowTest::SetUp();
    }
};

TEST_F(HotkeyCaptureOnX11, ACapturedKeyIsTheKeyStringTheHookReports) {
    struct Case {
        const char* name;
        KeySym keysym;
        const char* expected;
    };
    const Case cases[] = {
        {"right Alt", XK_Alt_R, "Key.alt_r"},
        {"AltGr (ISO_Level3_Shift)", XK_ISO_Level3_Shift, "Key.alt_gr"},
        {"F5", XK_F5, "Key.f5"},
        {"right Control", XK_Control_R, "Key.ctrl_r"},
        {"a letter", XK_a, "vk:97"},
    };

    XConnection x;
    Recorder hook_presses;
    platform::x11::X11KeyboardHook hook;
    ASSERT_TRUE(hook.start([&](const platform::HookKey& key) { hook_presses.add(key_to_str(key)); },
                           [](const platform::HookKey&) {}))
        << hook.last_error();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = make_window();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->hotkey_capture_btn->click();
        ASSERT_TRUE(window->_capturing_hotkey);
        // The grab takes effect once the server has it; give the event loop a moment.
        QTest::qWait(100);

        const std::size_t seen = hook_presses.lines().size();
        x.tap(c.keysym);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->_capturing_hotkey; }, 3000));
        const auto reported = hook_presses.wait_for(seen + 1);
        ASSERT_GT(reported.size(), seen);

        EXPECT_EQ(window->_hotkey_value.toStdString(), c.expected);
        EXPECT_EQ(window->_hotkey_value.toStdString(), reported[seen]);
        window->close();
    }
    hook.stop();
}

}  // namespace
}  // namespace mirelo::testing
