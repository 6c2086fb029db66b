/*
 * Drives a HotkeyController with simulated key events and checks which takes it starts and ends,
 * how it matches keys against the stored hotkey, what it logs, and when it makes, drops or
 * replaces its listener. Rig joins the controller to fake settings and to a factory for fake
 * hooks. A test presses or releases keys on the current hook, the controller compares them with
 * the settings, and its callbacks append letters to one string. The shared probe outlives each
 * single hook, so it can count the hooks made, started and stopped across a restart. Settings are
 * usually put before start(), and keys can be sent only once start() has made a hook.
 */
#include "hotkey/hotkey_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_keyboard_hook.h"
#include "support/fake_settings.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using platform::HookKey;
using testing::FakeKeyboardHook;
using testing::FakeSettings;
using testing::LogCapture;

// A controller over fake hooks, recording its calls as "S" (start a take) and "E" (end it).
struct Rig {
    // Both flags are captured by the factory, so a hook made by a later restart behaves like the
    // first one. With start_succeeds false, the retry fails as well.
    explicit Rig(bool knows_alt_gr = true, bool start_succeeds = true)
        : controller(
              settings, [this] { on_press(); }, [this] { on_release(); },
              [this, knows_alt_gr, start_succeeds] {
                  return std::make_unique<FakeKeyboardHook>(probe, knows_alt_gr, start_succeeds);
              }) {}

    // The letter is added before the throw, so a callback that fails still counts as called.
    void on_press() {
        calls += "S";
        if (press_throws) {
            throw std::runtime_error("microphone gone");
        }
    }
    void on_release() {
        calls += "E";
        if (release_throws) {
            throw std::runtime_error("worker refused");
        }
    }
    // Needs a hook to exist, so call it only after controller.start(). Fetch it again after a
    // restart instead of keeping the reference, because the controller then has another hook.
    FakeKeyboardHook& hook() { return *probe->current; }

    FakeSettings settings;
    std::shared_ptr<FakeKeyboardHook::Probe> probe = std::make_shared<FakeKeyboardHook::Probe>();
    std::string calls;
    bool press_throws = false;
    bool release_throws = false;
    // Declared last, so it is built after the members its callbacks and factory reach through
    // this, and destroyed before them.
    HotkeyController controller;
};

const HookKey kAltR = HookKey::named("alt_r");
const HookKey kOther = HookKey::code(97, "a");

// The last two change the setting in the middle of a run without a key event, to show what a mode
// switch does to a take or a key that is already down.
enum class Act { press, release, press_other, release_other, reset, hold_mode, toggle_mode };

struct Step {
    Act act;
    std::string calls_after;  // all calls so far
    bool pressed_after;       // is_pressed afterwards
};

// The mode is the recording_mode stored before start(); steps may change it later.
struct StateCase {
    const char* name;
    const char* mode;
    std::vector<Step> steps;
};

// Keys go in through the hook, as real ones would, while a reset is called on the controller
// directly. A mode step only writes the setting, so its effect shows at the next key event.
void run_step(Rig& rig, Act act) {
    switch (act) {
        case Act::press:
            rig.hook().press(kAltR);
            break;
        case Act::release:
            rig.hook().release(kAltR);
            break;
        case Act::press_other:
            rig.hook().press(kOther);
            break;
        case Act::release_other:
            rig.hook().release(kOther);
            break;
        case Act::reset:
            rig.controller.reset_state();
            break;
        case Act::hold_mode:
            rig.settings.put("recording_mode", "hold");
            break;
        case Act::toggle_mode:
            rig.settings.put("recording_mode", "toggle");
            break;
    }
}

// Two facts decide each row: whether a take is active and whether the key is marked down. In the
// toggle row with repeats, the first press gives S, the repeat finds the key down and adds
// nothing, and the release only clears the mark. The next press therefore gives E, its own repeat
// must not start a new take, and only after another release does a press give the second S.
TEST(HotkeyStateTable, EveryRowOfBothModes) {
    const std::vector<StateCase> cases = {
        {"a held hotkey with auto-repeat gives one start and one end",
         "hold",
         {{Act::press, "S", true},
          {Act::press, "S", true},
          {Act::press, "S", true},
          {Act::release, "SE", false}}},
        {"a release without a take calls nothing", "hold", {{Act::release, "", false}}},
        {"toggle: press starts, second press ends, releases call nothing",
         "toggle",
         {{Act::press, "S", true},
          {Act::release, "S", true},
          {Act::press, "SE", false},
          {Act::release, "SE", false}}},
        {"toggle: repeats while the key is down call nothing",
         "toggle",
         {{Act::press, "S", true},
          {Act::press, "S", true},
          {Act::release, "S", true},
          {Act::press, "SE", false},
          {Act::press, "SE", false},
          {Act::release, "SE", false},
          {Act::press, "SES", true}}},
        {"other keys call nothing and leave a hold take alone",
         "hold",
         {{Act::press_other, "", false},
          {Act::press, "S", true},
          {Act::release_other, "S", true},
          {Act::press_other, "S", true},
          {Act::release, "SE", false}}},
        {"other keys leave a toggle take alone",
         "toggle",
         {{Act::press, "S", true},
          {Act::release, "S", true},
          {Act::press_other, "S", true},
          {Act::release_other, "S", true},
          {Act::press, "SE", false}}},
        {"reset during a hold take: the release calls nothing, the next press starts again",
         "hold",
         {{Act::press, "S", true},
          {Act::reset, "S", false},
          {Act::release, "S", false},
          {Act::press, "SS", true}}},
        {"reset while a toggle key is down: the next press starts a new take",
         "toggle",
         {{Act::press, "S", true}, {Act::reset, "S", false}, {Act::press, "SS", true}}},
        {"a hold take released after a switch to toggle stays active until the next press",
         "hold",
         {{Act::press, "S", true},
          {Act::toggle_mode, "S", true},
          {Act::release, "S", true},
          {Act::press, "SE", false}}},
        {"a toggle take whose key goes up after a switch to hold ends on that release",
         "toggle",
         {{Act::press, "S", true},
          {Act::hold_mode, "S", true},
          {Act::release, "SE", false},
          // hold mode left the key marked down, so back in toggle the first press is a repeat
          {Act::toggle_mode, "SE", false},
          {Act::press, "SE", false},
          {Act::release, "SE", false},
          {Act::press, "SES", true}}},
        {"any recording_mode other than toggle means hold",
         "Toggle",
         {{Act::press, "S", true}, {Act::release, "SE", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so calls starts empty and no pressed state carries over.
        Rig rig;
        rig.settings.put("recording_mode", c.mode);
        rig.controller.start();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            run_step(rig, c.steps[i].act);
            // The whole history is compared, so a missing or extra call is reported at the step
            // that caused it.
            EXPECT_EQ(rig.calls, c.steps[i].calls_after);
            EXPECT_EQ(rig.controller.is_pressed(), c.steps[i].pressed_after);
        }
    }
}

struct MatchCase {
    const char* name;
    // Held as JSON and not as a string, so that a row can store null, a value that is not a text.
    nlohmann::ordered_json hotkey;
    HookKey reported;
    bool knows_alt_gr;
    bool matches;
};

// A first press starts a take in hold and in toggle mode alike, so one press is enough to tell a
// match from a miss. Some rows match only after aliasing: key code 54 reads as vk:54, which
// becomes Key.cmd_r and equals the stored hotkey.
TEST(HotkeyMatching, AliasesLegacyValuesAndForms) {
    const std::vector<MatchCase> cases = {
        {"the hotkey itself", "Key.alt_r", HookKey::named("alt_r"), true, true},
        {"alt_gr stands for alt_r when the hook knows alt_gr", "Key.alt_r",
         HookKey::named("alt_gr"), true, true},
        {"alt_r stands for alt_gr when the hook knows alt_gr", "Key.alt_gr",
         HookKey::named("alt_r"), true, true},
        {"no alias without alt_gr", "Key.alt_r", HookKey::named("alt_gr"), false, false},
        {"no reverse alias without alt_gr", "Key.alt_gr", HookKey::named("alt_r"), false, false},
        {"the stored legacy vk:61 is the right Alt key", "vk:61", HookKey::named("alt_r"), true,
         true},
        {"the stored legacy Key.alt_l is the left Alt key", "Key.alt_l", HookKey::named("alt"),
         true, true},
        {"a key code 54 is reported as Key.cmd_r", "Key.cmd_r", HookKey::code(54), true, true},
        {"a virtual-key code", "vk:65", HookKey::code(65, "a"), true, true},
        {"a character-only key", "char:a", HookKey::code(std::nullopt, "a"), true, true},
        {"another key", "Key.f5", HookKey::named("f6"), true, false},
        {"a value no key produces", "Key.nothing", HookKey::named("alt_r"), true, false},
        {"a hotkey that is not a text falls back to the default", nullptr, HookKey::named("alt_r"),
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.knows_alt_gr);
        rig.settings.put("hotkey", c.hotkey);
        rig.controller.start();
        rig.hook().press(c.reported);
        EXPECT_EQ(rig.calls, c.matches ? "S" : "");
    }
}

// With both settings gone the release still ends the take, which shows that the mode falls back to
// hold; in toggle mode calls would stay at S.
TEST(HotkeyMatching, AbsentHotkeyMeansRightAlt) {
    Rig rig;
    rig.settings.erase("hotkey");
    rig.settings.erase("recording_mode");
    rig.controller.start();
    rig.hook().press(kAltR);
    rig.hook().release(kAltR);
    EXPECT_EQ(rig.calls, "SE");
}

TEST(HotkeyMatching, AHotkeyChangeTakesEffectAtTheNextKey) {
    Rig rig;
    rig.controller.start();
    rig.settings.put("hotkey", "Key.f5");
    rig.hook().press(kAltR);
    rig.hook().press(HookKey::named("f5"));
    EXPECT_EQ(rig.calls, "S");
}

// The Windows hook keeps an Alt or Windows key hotkey from opening a menu; it must know the
// hotkey's keys, the right Alt's alias included, and hear of a change before the next press.
TEST(HotkeyMatching, TheListenerIsToldTheHotkeysKeys) {
    Rig rig;
    rig.settings.put("hotkey", "Key.alt_r");
    rig.controller.start();
    // The comparison is ordered: the hotkey's own key comes first, then its alias.
    EXPECT_EQ(rig.probe->hotkey_keys,
              (std::vector<HookKey>{HookKey::named("alt_r"), HookKey::named("alt_gr")}));
    rig.settings.put("hotkey", "Key.cmd");
    // The key pressed here is not the hotkey; an event from an unrelated key is enough for the new
    // keys to have reached the hook.
    rig.hook().press(kOther);
    EXPECT_EQ(rig.probe->hotkey_keys, std::vector<HookKey>{HookKey::named("cmd")});
    rig.settings.put("hotkey", "vk:65");
    rig.hook().release(kOther);
    // A hotkey given by key code yields an empty list, which must replace the previous one, or the
    // hook would go on treating the Windows key as the hotkey.
    EXPECT_TRUE(rig.probe->hotkey_keys.empty());
}

TEST(HotkeyCallbacks, FailuresAreLoggedAndTheListenerGoesOn) {
    LogCapture log("hotkey_controller");
    Rig rig;
    rig.press_throws = true;
    rig.release_throws = true;
    rig.controller.start();
    rig.hook().press(kAltR);
    EXPECT_TRUE(rig.controller.is_pressed());  // the state stays as set before the call
    rig.hook().release(kAltR);
    EXPECT_FALSE(rig.controller.is_pressed());
    // Only the press callback recovers; this press must start a take although both earlier
    // callbacks threw.
    rig.press_throws = false;
    rig.hook().press(kAltR);
    EXPECT_EQ(rig.calls, "SES");
    EXPECT_TRUE(log.contains("[error] Press callback error: microphone gone"));
    EXPECT_TRUE(log.contains("[error] Release callback error: worker refused"));
}

// Empty callbacks must not stop the state from being tracked: is_pressed still follows the key.
TEST(HotkeyCallbacks, MissingCallbacksAreSkipped) {
    FakeSettings settings;
    auto probe = std::make_shared<FakeKeyboardHook::Probe>();
    HotkeyController controller(settings, {}, {},
                                [probe] { return std::make_unique<FakeKeyboardHook>(probe); });
    controller.start();
    probe->current->press(kAltR);
    EXPECT_TRUE(controller.is_pressed());
    probe->current->release(kAltR);
    EXPECT_FALSE(controller.is_pressed());
}

TEST(HotkeyLogLines, TakesAndResetsAreLoggedAtDebug) {
    LogCapture log("hotkey_controller");
    Rig rig;
    rig.controller.start();
    rig.hook().press(kAltR);
    rig.hook().release(kAltR);
    // No take is active and no key is down, so the reset must stay silent. The one after the next
    // press does log.
    rig.controller.reset_state();  // nothing set: no line
    rig.hook().press(kAltR);
    rig.controller.reset_state();
    rig.settings.put("recording_mode", "toggle");
    // The preceding reset also cleared the down mark, although no release was sent. Otherwise this
    // press would pass for a repeat and the toggle start line would be absent.
    rig.hook().press(kAltR);
    rig.hook().release(kAltR);
    rig.hook().press(kAltR);

    const std::vector<std::string> expected = {
        // On Linux the key is named as the Linux windows name it, not by the Mac's keyboard.
        "[info] Start hotkey listener: Right Alt (Key.alt_r)",
        "[debug] Hotkey pressed: Key.alt_r",
        "[debug] Hotkey released: Key.alt_r",
        "[debug] Hotkey pressed: Key.alt_r",
        "[debug] Hotkey state force-reset",
        "[debug] Toggle mode: start recording",
        "[debug] Toggle mode: stop recording",
    };
    std::vector<std::string> lines;
    for (auto line : log.lines()) {
        // Line endings are stripped so that the comparison covers the text alone.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // Comparing the full list also proves what is not logged, such as the key release in toggle
    // mode.
    EXPECT_EQ(lines, expected);
}

struct NamedKeyCase {
    std::string hotkey;
    bool names_a_key;
};

// A hotkey no key can match leaves the program without one: the start says so, and what to do.
TEST(HotkeyLogLines, AHotkeyThatNamesNoKeyIsWarnedAtStart) {
    const NamedKeyCase cases[] = {
        {"", false},         {"alt_r", false},        {"Key.", false}, {"vk:x", false},
        {"char:", false},    {"Key.alt_r", true},     {"vk:65", true}, {"char:a", true},
        {"Key.alt_l", true}, {"Key.media_next", true}};
    for (const NamedKeyCase& c : cases) {
        SCOPED_TRACE(c.hotkey);
        // A new capture for each case, so a warning from an earlier hotkey cannot satisfy this
        // one.
        LogCapture log("hotkey_controller");
        Rig rig;
        rig.settings.put("hotkey", c.hotkey);
        rig.controller.start();

        // Compares two booleans, so a warning for a usable hotkey fails just as a missing one
        // does.
        EXPECT_EQ(log.contains("[warning] Setting hotkey (\"" + c.hotkey + "\") names no key"),
                  !c.names_a_key)
            << log.text();
        rig.hook().press(kAltR);
        // An empty text does not fall back to right Alt, unlike a null or absent hotkey, so
        // pressing right Alt calls nothing. The same holds for alt_r without its Key. prefix.
        EXPECT_EQ(rig.calls, c.hotkey == "Key.alt_r" ? "S" : "");
    }
}

TEST(HotkeyLifecycle, StartTwiceMakesOneListener) {
    Rig rig;
    rig.controller.start();
    rig.controller.start();
    EXPECT_EQ(rig.probe->created, 1);
    EXPECT_EQ(rig.probe->started, 1);
    EXPECT_TRUE(rig.controller.is_listener_alive());
}

TEST(HotkeyLifecycle, StopThenStartListensAgainAndClearsPaused) {
    LogCapture log("hotkey_controller");
    Rig rig;
    // Not yet started is not the same as paused; only stop() sets that.
    EXPECT_FALSE(rig.controller.is_paused());
    rig.controller.start();
    rig.controller.stop();
    EXPECT_TRUE(rig.controller.is_paused());
    EXPECT_FALSE(rig.controller.is_listener_alive());
    EXPECT_EQ(rig.probe->stopped, 1);
    EXPECT_TRUE(log.contains("[info] Stopped hotkey listener"));

    rig.controller.start();
    EXPECT_FALSE(rig.controller.is_paused());
    // stop() drops the old listener, so the second start makes a new hook instead of reviving the
    // first.
    EXPECT_EQ(rig.probe->created, 2);
    rig.hook().press(kAltR);
    EXPECT_EQ(rig.calls, "S");
}

TEST(HotkeyLifecycle, StopWithoutListenerOnlyPauses) {
    Rig rig;
    rig.controller.stop();
    EXPECT_TRUE(rig.controller.is_paused());
    EXPECT_EQ(rig.probe->created, 0);
}

// A listener that was never made is not a dead one: the watchdog call must not begin listening
// before start() has been called.
TEST(HotkeyLifecycle, RestartIfDeadLeavesMissingAndLiveListenersAlone) {
    Rig rig;
    rig.controller.restart_if_dead();
    EXPECT_EQ(rig.probe->created, 0);
    rig.controller.start();
    rig.controller.restart_if_dead();
    EXPECT_EQ(rig.probe->created, 1);
}

TEST(HotkeyLifecycle, RestartIfDeadReplacesADeadListenerAndForgetsTheTake) {
    LogCapture log("hotkey_controller");
    Rig rig;
    rig.controller.start();
    rig.hook().press(kAltR);
    rig.hook().die();
    EXPECT_FALSE(rig.controller.is_listener_alive());

    rig.controller.restart_if_dead();
    EXPECT_EQ(rig.probe->created, 2);
    EXPECT_TRUE(rig.controller.is_listener_alive());
    EXPECT_FALSE(rig.controller.is_pressed());
    EXPECT_TRUE(log.contains("[warning] Keyboard listener thread died; restarting."));
    EXPECT_TRUE(log.contains("[debug] Hotkey state force-reset"));
    rig.hook().press(kAltR);
    // The lost take is dropped without an E. Had its state survived the restart, this press would
    // count as a repeat of a held key and calls would still be S.
    EXPECT_EQ(rig.calls, "SS");
}

TEST(HotkeyLifecycle, AHookThatCannotStartIsRetriedByTheWatchdog) {
    LogCapture log("hotkey_controller");
    Rig rig(true, false);
    rig.controller.start();
    EXPECT_FALSE(rig.controller.is_listener_alive());
    EXPECT_TRUE(log.contains("[warning] Hotkey listener could not start: no keyboard here"));
    rig.controller.restart_if_dead();
    // A hook that failed to start counts as dead, not as missing, which is why restart_if_dead
    // makes a second one here but none in a controller that was never started.
    EXPECT_EQ(rig.probe->created, 2);
}

}  // namespace
}  // namespace mirelo
