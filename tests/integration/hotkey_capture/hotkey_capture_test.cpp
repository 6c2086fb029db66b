// The hotkey capture of the settings window against the real X server: XTest presses a key while
// the window holds the keyboard grab, and the captured key string must equal the one the X11 hook
// reports for that key, also with NumLock or Caps Lock on. (The grab does not hide the key from
// the hook: raw events reach every XInput 2.2 client.)
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "hotkey/key_names.h"
#include "platform/linux/keyboard_hook_x11.h"
#include "support/settings_window_fakes.h"
#include "support/x11_display.h"
#include "support/x11_test_support.h"

// After Qt's headers: X11 defines macros (Bool, Status) that Qt's headers would trip over.
#include <X11/XKBlib.h>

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

    // The window's services with the key names of the real system, as the controller hands
    // them over: the X server's keymap.
    SettingsWindowServices real_key_names() {
        SettingsWindowServices s = services();
        s.capture_key_table = platform_native_key_table();
        return s;
    }
};

enum class Lock { none, num_lock, caps_lock };

// Turns a lock on for the server's core keyboard while it lives, as the lock key would; the
// lock is off again afterwards whatever the test did.
class LockOn {
  public:
    LockOn(Display* display, Lock lock) : display_(display), mask_(mask_of(display, lock)) {
        set(mask_);
    }
    ~LockOn() { set(0); }
    LockOn(const LockOn&) = delete;
    LockOn& operator=(const LockOn&) = delete;

    // Whether the server reports the lock as on.
    bool is_on() const {
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return (state.locked_mods & mask_) == mask_;
    }

  private:
    static unsigned mask_of(Display* display, Lock lock) {
        switch (lock) {
            case Lock::num_lock:
                return XkbKeysymToModifiers(display, XK_Num_Lock);
            case Lock::caps_lock:
                return LockMask;
            case Lock::none:
                return 0;
        }
        return 0;
    }
    void set(unsigned values) const {
        if (mask_ != 0) {
            XkbLockModifiers(display_, XkbUseCoreKbd, mask_, values);
            XSync(display_, False);
        }
    }

    Display* display_;
    unsigned mask_;
};

// While `keysym`'s key is held (0: none).
class HeldKey {
  public:
    HeldKey(const XConnection& x, KeySym keysym) : x_(x), keysym_(keysym) {
        if (keysym_ != 0) {
            x_.key(keysym_, true);
        }
    }
    ~HeldKey() {
        if (keysym_ != 0) {
            x_.key(keysym_, false);
        }
    }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

  private:
    const XConnection& x_;
    KeySym keysym_;
};

TEST_F(HotkeyCaptureOnX11, ACapturedKeyIsTheKeyStringTheHookReports) {
    struct Case {
        const char* name;
        KeySym keysym;
        Lock lock;
        KeySym held;  // held down since before the capture started
        const char* expected;
    };
    const Case cases[] = {
        {"right Alt", XK_Alt_R, Lock::none, 0, "Key.alt_r"},
        {"AltGr (ISO_Level3_Shift)", XK_ISO_Level3_Shift, Lock::none, 0, "Key.alt_gr"},
        {"F5", XK_F5, Lock::none, 0, "Key.f5"},
        {"right Control", XK_Control_R, Lock::none, 0, "Key.ctrl_r"},
        {"a letter", XK_a, Lock::none, 0, "vk:97"},
        // NumLock turns keypad 1 from KP_End into KP_1 for applications; the hook reads KP_End
        {"keypad 1 with NumLock on", XK_KP_1, Lock::num_lock, 0, "vk:65436"},
        {"keypad 1 with NumLock off", XK_KP_1, Lock::none, 0, "vk:65436"},
        {"a letter with Caps Lock on", XK_a, Lock::caps_lock, 0, "vk:97"},
        {"Tab, which would move the focus", XK_Tab, Lock::none, 0, "Key.tab"},
        {"Shift+Tab, which would move the focus back", XK_Tab, Lock::none, XK_Shift_L, "Key.tab"},
    };

    XConnection x;
    Recorder hook_presses;
    platform::x11::X11KeyboardHook hook;
    ASSERT_TRUE(hook.start([&](const platform::HookKey& key) { hook_presses.add(key_to_str(key)); },
                           [](const platform::HookKey&) {}))
        << hook.last_error();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LockOn lock(x.get(), c.lock);
        ASSERT_TRUE(c.lock == Lock::none || lock.is_on());
        const std::size_t before_held = hook_presses.lines().size();
        const HeldKey held(x, c.held);
        if (c.held != 0) {
            ASSERT_GT(hook_presses.wait_for(before_held + 1).size(), before_held);
        }
        auto window = make_window(real_key_names());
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
