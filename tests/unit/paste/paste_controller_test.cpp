/*
 * Drives PasteController through a whole paste and compares the recorded steps, the elapsed time
 * and the log lines. Fakes for the clipboard, the key chord and the clock write into one trace,
 * and a fake sleep moves the clock on, so waits of a minute cost no real time. Failures are queued
 * in the fake chord, one per attempt, and the controller has to retry, wait or give up according
 * to the exception's type. The queueing test uses real threads and a recorder behind a mutex
 * instead, and the last tests write to Qt's own clipboard.
 */
#include "paste/paste_controller.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_settings.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using testing::FakeSettings;
using testing::LogCapture;
using Trace = std::vector<std::string>;

// Clipboard, chord and clock record into one trace, so the order of the steps is checked too.
class FakeClipboard : public Clipboard {
  public:
    explicit FakeClipboard(Trace& trace) : trace_(trace) {}
    void set_text(const std::string& text) override {
        // Throws before anything is recorded, so the trace and held show only writes that
        // succeeded.
        if (refuse) {
            throw std::runtime_error("clipboard owned by a frozen program");
        }
        held = text;
        trace_.push_back("clipboard " + text);
    }
    // Has its own refusal flag, so a test can let the clipboard write succeed and only this one
    // fail.
    void set_primary_selection(const std::string& text) override {
        if (refuse_primary) {
            throw std::runtime_error("this system has no primary selection");
        }
        primary = text;
        trace_.push_back("primary " + text);
    }
    bool refuse = false;
    bool refuse_primary = false;
    std::string held;
    std::string primary;

  private:
    Trace& trace_;
};

class FakeChord : public platform::SyntheticInput {
  public:
    using Outcome = std::function<void()>;  // returns, or throws the attempt's failure
    // Keeps a reference, so the trace must outlive the fake.
    explicit FakeChord(Trace& trace) : trace_(trace) {}
    void send_paste_chord() override { send_chord(platform::PasteChord::ctrl_v); }
    void send_chord(platform::PasteChord chord) override {
        // Recorded before the outcome is known: a failed attempt also leaves a "chord" in the
        // trace, and a retry shows as a second one.
        trace_.push_back("chord");
        chords.push_back(platform::paste_chord_name(chord));
        if (!outcomes.empty()) {
            // Copied and removed before it runs, because an outcome that throws would otherwise
            // stay in front and fail the retry as well.
            Outcome next = outcomes.front();
            outcomes.pop_front();
            next();
        }
    }
    // Uses up one queued answer per question. Once the queue is empty it answers "not held", or
    // nothing at all when the system is meant to be unable to tell.
    std::optional<bool> other_modifier_held(platform::PasteChord) override {
        if (held.empty()) {
            return modifiers_known ? std::optional<bool>(false) : std::nullopt;
        }
        const bool now = held.front();
        held.pop_front();
        return now;
    }
    std::string unavailable_reason() const override { return no_keys; }
    std::deque<Outcome> outcomes;     // one per attempt; an empty queue means success
    std::vector<std::string> chords;  // the name of each chord sent
    std::deque<bool> held;            // one answer per question about other modifiers
    bool modifiers_known = true;      // after `held`: false, or (false here) "cannot tell"
    std::string no_keys;              // why this desktop has no paste key at all

  private:
    Trace& trace_;
};

struct PasteRig {
    // The lambdas capture this and the fakes refer to the rig's trace, so a rig must stay where it
    // was built and not be copied or moved.
    PasteRig()
        : clipboard(std::make_shared<FakeClipboard>(trace)),
          chord(std::make_shared<FakeChord>(trace)),
          controller(settings, clipboard, chord,
                     PasteTiming{[this](std::chrono::milliseconds d) {
                                     // Nothing really sleeps. The wait goes into the trace and
                                     // onto the clock, so the elapsed time is exactly the sum of
                                     // the recorded sleeps.
                                     trace.push_back("sleep " + std::to_string(d.count()));
                                     clock += d;
                                 },
                                 [this] { return clock; }},
                     [this] { return window_classes; }) {}

    // Members are built in the order of declaration: the trace must come before the fakes that
    // refer to it, and all of them before the controller, whose constructor already uses what it
    // is given.
    Trace trace;
    FakeSettings settings;
    std::chrono::steady_clock::time_point clock{};
    // Empty unless a test fills it, which stands for a window that is not known and leads to
    // Ctrl+V.
    std::vector<std::string> window_classes;  // WM_CLASS of the focused window
    std::shared_ptr<FakeClipboard> clipboard;
    std::shared_ptr<FakeChord> chord;
    PasteController controller;
};

// The ordinary failure of an attempt, which the controller logs and retries once.
void fails_with_runtime_error() {
    throw std::runtime_error("cannot open X display \":9\"");
}

struct TimingCase {
    const char* name;
    // JSON values rather than ints, so a case can hold a number that does not fit in 32 bits.
    nlohmann::ordered_json before;
    nlohmann::ordered_json after;
    Trace trace;
    // The sum of the sleeps in the trace, for example 50 + 150 = 200 with the defaults.
    double elapsed_ms;
};

// The wait before the chord is held to 50 to 500 ms and the one after it to 100 to 500 ms. So -20
// and -1 give 50 + 100 = 150 ms, and 501 gives 500. The value 10000000000 has to be limited before
// it is narrowed to a smaller integer, or it would turn into some other wait.
TEST(PasteTiming, WaitsHaveFloorsAndFollowTheSettingsWithinTheWindowsRange) {
    const std::vector<TimingCase> cases = {
        {"the defaults", 50, 150, {"clipboard 本日", "sleep 50", "chord", "sleep 150"}, 200.0},
        {"zero still waits 50 ms before and 100 ms after",
         0,
         0,
         {"clipboard 本日", "sleep 50", "chord", "sleep 100"},
         150.0},
        {"500 waits 500 ms",
         500,
         500,
         {"clipboard 本日", "sleep 500", "chord", "sleep 500"},
         1000.0},
        {"negative values take the floors",
         -20,
         -1,
         {"clipboard 本日", "sleep 50", "chord", "sleep 100"},
         150.0},
        {"a hand-edited hour waits the settings window's 500 ms at most",
         3600000,
         3600000,
         {"clipboard 本日", "sleep 500", "chord", "sleep 500"},
         1000.0},
        {"just over the window's range waits its 500 ms",
         501,
         10000000000LL,
         {"clipboard 本日", "sleep 500", "chord", "sleep 500"},
         1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts with an empty trace and a clock at zero.
        PasteRig rig;
        rig.settings.put("paste_delay_before_ms", c.before);
        rig.settings.put("paste_delay_after_ms", c.after);
        const auto [success, elapsed] = rig.controller.paste_text("本日");
        EXPECT_TRUE(success);
        EXPECT_DOUBLE_EQ(elapsed, c.elapsed_ms);
        EXPECT_EQ(rig.trace, c.trace);
    }
}

// 50 before the chord, 150 until the retry and 150 after it make 350 ms. The clipboard is written
// only once, since the text is still there for the second attempt.
TEST(PasteRetry, AFailedChordIsRetriedOnceAfter150Ms) {
    LogCapture log("paste_controller");
    PasteRig rig;
    rig.chord->outcomes = {fails_with_runtime_error};
    const auto [success, elapsed] = rig.controller.paste_text("テスト");
    EXPECT_TRUE(success);
    EXPECT_DOUBLE_EQ(elapsed, 350.0);
    EXPECT_EQ(rig.trace,
              (Trace{"clipboard テスト", "sleep 50", "chord", "sleep 150", "chord", "sleep 150"}));
    EXPECT_TRUE(log.contains("[error] 貼り付けキー送信エラー: cannot open X display \":9\""));
    EXPECT_TRUE(log.contains("[warning] 貼り付け失敗。1回リトライします。"));
    EXPECT_TRUE(log.contains("[info] 貼り付け完了: 350ms"));
}

// The caller hears of the chord the moment it went out (after a retry too), before the wait
// after it, and never when no chord could be sent.
TEST(PasteText, TheSentChordIsReportedBeforeTheWaitAfterIt) {
    struct Case {
        const char* name;
        std::deque<FakeChord::Outcome> outcomes;
        Trace trace;
    };
    const Case cases[] = {
        {"at once", {}, {"clipboard 文", "sleep 50", "chord", "sent", "sleep 150"}},
        {"after a retry",
         {fails_with_runtime_error},
         {"clipboard 文", "sleep 50", "chord", "sleep 150", "chord", "sent", "sleep 150"}},
        {"never",
         {fails_with_runtime_error, fails_with_runtime_error},
         {"clipboard 文", "sleep 50", "chord", "sleep 150", "chord", "sleep 150"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasteRig rig;
        rig.chord->outcomes = c.outcomes;
        // The second argument, empty here, is a step that runs before the clipboard is written;
        // the queueing test below uses it. The third is the report that the chord went out.
        rig.controller.paste_text("文", {}, [&rig] { rig.trace.push_back("sent"); });
        EXPECT_EQ(rig.trace, c.trace);
    }
}

// After two failures the controller gives up without clearing the clipboard, because the manual
// paste that the warning suggests needs the text there.
TEST(PasteRetry, TwoFailuresLeaveTheTextOnTheClipboard) {
    LogCapture log("paste_controller");
    PasteRig rig;
    rig.chord->outcomes = {fails_with_runtime_error, fails_with_runtime_error};
    const auto [success, elapsed] = rig.controller.paste_text("残るテキスト");
    EXPECT_FALSE(success);
    EXPECT_DOUBLE_EQ(elapsed, 350.0);  // the after-wait happens on failure too
    EXPECT_EQ(rig.clipboard->held, "残るテキスト");
    EXPECT_EQ(rig.trace.back(), "sleep 150");
    EXPECT_TRUE(log.contains(
        "[warning] 自動貼り付け失敗。テキストはクリップボードに残っています。手動でCtrl+Vで貼り"
        "付けできます。"));
}

TEST(PasteRetry, EachKindOfChordFailureHasItsLogLine) {
    struct Case {
        const char* name;
        FakeChord::Outcome failure;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"refused input", fails_with_runtime_error,
         "[error] 貼り付けキー送信エラー: cannot open X display \":9\""},
        {"osascript exits with a status",
         [] { throw platform::PasteCommandFailed(1, "実行エラー: not allowed"); },
         "[error] osascript 失敗 (returncode=1): 実行エラー: not allowed"},
        {"osascript times out",
         [] {
             throw platform::PasteCommandTimedOut("Command 'osascript' timed out after 3 seconds");
         },
         "[error] osascript タイムアウト: Command 'osascript' timed out after 3 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("paste_controller");
        PasteRig rig;
        rig.chord->outcomes = {c.failure};
        // Called directly, without the clipboard or the retry around it. Only one failure is
        // queued and a second attempt would succeed, so false also shows that one call makes one
        // attempt.
        EXPECT_FALSE(rig.controller._do_paste());
        EXPECT_TRUE(log.contains(c.line));
    }
}

// Where the desktop has no paste key at all (GNOME), the start says so once; each dictation then
// only puts its text on the clipboard: no attempt, no retry, no error.
TEST(PasteWithoutKeys, TheStartSaysSoOnceAndEachTakeOnlyFillsTheClipboard) {
    LogCapture log("paste_controller");
    Trace trace;
    FakeSettings settings;
    auto clipboard = std::make_shared<FakeClipboard>(trace);
    auto chord = std::make_shared<FakeChord>(trace);
    // Set before the controller exists, because its constructor asks for the reason and logs it.
    // That is why this test does not use PasteRig.
    chord->no_keys = "the compositor offers no virtual keyboard";
    // These should stay unused; they are here so that a wrongly sent chord fails and leaves its
    // mark in the trace and the log.
    chord->outcomes = {fails_with_runtime_error, fails_with_runtime_error};
    PasteController controller(
        settings, clipboard, chord,
        PasteTiming{[&trace](std::chrono::milliseconds d) {
                        trace.push_back("sleep " + std::to_string(d.count()));
                    },
                    [] { return std::chrono::steady_clock::time_point{}; }},
        [] { return std::vector<std::string>{}; });
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(
        log.contains("[warning] No paste keystroke on this desktop (the compositor offers "
                     "no virtual keyboard)"));

    for (const char* text : {"一つ目", "二つ目"}) {
        const auto [success, elapsed] = controller.paste_text(text);
        EXPECT_FALSE(success);
        EXPECT_EQ(clipboard->held, text);
    }
    // There are no sleeps either: without a chord there is nothing to wait for.
    EXPECT_EQ(trace, (Trace{"clipboard 一つ目", "clipboard 二つ目"}));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 5u) << log.text();
    for (std::size_t take = 0; take < 2; ++take) {
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(lines[1 + 2 * take].rfind("[info] クリップボードにセット: ", 0), 0u)
            << log.text();
        EXPECT_EQ(lines[2 + 2 * take].rfind("[info] Text left on the clipboard", 0), 0u)
            << log.text();
    }
}

TEST(PasteText, AnEmptyTextTouchesNothing) {
    LogCapture log("paste_controller");
    PasteRig rig;
    // Gives the clipboard and the last text a value first, so the checks below can tell "left
    // alone" from "set to nothing".
    rig.controller.paste_text("前のテキスト");
    rig.trace.clear();
    const auto [success, elapsed] = rig.controller.paste_text("");
    EXPECT_FALSE(success);
    EXPECT_EQ(elapsed, 0.0);
    EXPECT_TRUE(rig.trace.empty());
    EXPECT_EQ(rig.clipboard->held, "前のテキスト");
    EXPECT_EQ(rig.controller.get_last_text(), "前のテキスト");
    EXPECT_TRUE(log.contains("[warning] 貼り付けるテキストが空です"));
}

// Unlike a failed chord, which returns false, a clipboard failure reaches the caller as an
// exception.
TEST(PasteText, AClipboardThatCannotBeWrittenFailsThePaste) {
    PasteRig rig;
    rig.clipboard->refuse = true;
    EXPECT_THROW(rig.controller.paste_text("テキスト"), std::runtime_error);
    EXPECT_TRUE(rig.trace.empty());  // no chord without the text on the clipboard
}

// The limit counts characters, not bytes. The text has 60 characters in 180 bytes, and a cut after
// 50 bytes would fall inside the 17th character.
TEST(PasteText, TheClipboardLineShowsTheFirst50Characters) {
    LogCapture log("paste_controller");
    PasteRig rig;
    std::string text;
    for (int i = 0; i < 6; ++i) {
        text += "あいうえおかきくけこ";  // 10 characters, 30 bytes
    }
    std::string first50;
    for (int i = 0; i < 5; ++i) {
        first50 += "あいうえおかきくけこ";
    }
    rig.controller.paste_text(text);
    EXPECT_TRUE(log.contains("[info] クリップボードにセット: '" + first50 + "'\n") ||
                log.contains("[info] クリップボードにセット: '" + first50 + "'"));
    // With the 51st character the line would be one too long.
    EXPECT_FALSE(log.contains(first50 + "あ"));
    // Only the log line is shortened, not the remembered text.
    EXPECT_EQ(rig.controller.get_last_text(), text);
}

// Shift+Insert is the one chord here that pastes from PRIMARY, so only the xterm case writes the
// text there as well. In the other cases a "primary" step in the trace would mean that the user's
// selection was overwritten for nothing.
TEST(PasteChords, TheFocusedWindowPicksTheChordAndTheLogLineNamesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> window;
        Trace trace;
        // Checked twice: as the chord that was sent, and as the name at the end of the log line.
        std::string chord;
    };
    const std::vector<Case> cases = {
        {"an editor gets Ctrl+V",
         {"gedit", "Gedit"},
         {"clipboard 文", "sleep 50", "chord", "sleep 150"},
         "Ctrl+V"},
        {"a terminal gets Ctrl+Shift+V and PRIMARY stays as it was",
         {"lxterminal", "Lxterminal"},
         {"clipboard 文", "sleep 50", "chord", "sleep 150"},
         "Ctrl+Shift+V"},
        {"xterm gets Shift+Insert, with the text in PRIMARY too",
         {"xterm", "XTerm"},
         {"clipboard 文", "primary 文", "sleep 50", "chord", "sleep 150"},
         "Shift+Insert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("paste_controller");
        PasteRig rig;
        rig.window_classes = c.window;
        EXPECT_TRUE(rig.controller.paste_text("文").first);
        EXPECT_EQ(rig.trace, c.trace);
        EXPECT_EQ(rig.chord->chords, std::vector<std::string>{c.chord});
        EXPECT_TRUE(log.contains("[info] 貼り付け完了: 200ms (" + c.chord + ")"));
    }
}

// The hint has to name the chord that works in that window: a terminal user told to press Ctrl+V
// would not get the text.
TEST(PasteChords, TheRetryUsesTheSameChordAndTheManualHintNamesIt) {
    LogCapture log("paste_controller");
    PasteRig rig;
    rig.window_classes = {"kitty", "kitty"};
    rig.chord->outcomes = {fails_with_runtime_error, fails_with_runtime_error};
    EXPECT_FALSE(rig.controller.paste_text("端末へ").first);
    EXPECT_EQ(rig.chord->chords, (std::vector<std::string>{"Ctrl+Shift+V", "Ctrl+Shift+V"}));
    EXPECT_TRUE(log.contains(
        "[warning] 自動貼り付け失敗。テキストはクリップボードに残っています。手動でCtrl+Shift+V"
        "で貼り付けできます。"));
}

// This window alone would lead to Shift+Insert and a write to PRIMARY. The setting replaces the
// chord, and with it the reason to touch PRIMARY.
TEST(PasteChords, TheSettingOverridesTheWindow) {
    PasteRig rig;
    rig.window_classes = {"xterm", "XTerm"};
    rig.settings.put("paste_shortcut", "ctrl+shift+v");
    EXPECT_TRUE(rig.controller.paste_text("強制").first);
    EXPECT_EQ(rig.chord->chords, std::vector<std::string>{"Ctrl+Shift+V"});
    EXPECT_EQ(rig.clipboard->primary, "");
}

// Shift+Insert would paste whatever PRIMARY held before: an old selection in place of the text.
TEST(PasteChords, APrimarySelectionThatCannotBeWrittenFailsThePasteBeforeAnyChord) {
    PasteRig rig;
    rig.window_classes = {"xterm", "XTerm"};
    rig.clipboard->refuse_primary = true;
    // The clipboard is written before PRIMARY, so the text is already in place when the second
    // write throws.
    EXPECT_THROW(rig.controller.paste_text("古い選択"), std::runtime_error);
    EXPECT_EQ(rig.chord->chords, std::vector<std::string>{});
    EXPECT_EQ(rig.clipboard->held, "古い選択");  // still there for a manual paste
}

// ---- a modifier key held when the chord is due ----

void fails_as_held_back() {
    // This type promises that no key was sent, so the controller may send the chord later without
    // pasting twice.
    throw platform::ChordHeldBack("another modifier key is held down");
}

// Here the keys did go out and the effect is unknown, which is why the controller treats it
// differently from the failure above.
void fails_as_sent_with_another_modifier() {
    throw platform::ChordSentWithOtherModifier(
        "another modifier key went down while the chord was sent");
}

// The trace of that many looks at a key still held: the controller sleeps 10 ms after each.
Trace polls(int count) {
    return Trace(static_cast<std::size_t>(count), "sleep 10");
}

// The wait has no upper bound. 3 polls add 30 ms to the usual 200, and 6000 polls add 60000. A
// system that cannot tell counts as nothing held, since waiting for an answer that never comes
// would block the paste for good.
TEST(PasteModifiers, TheChordWaitsForTheOtherModifiersHoweverLongTheyAreHeld) {
    struct Case {
        const char* name;
        int held_polls;  // answers "held" before the first "free"
        bool known;
        double elapsed_ms;
    };
    const std::vector<Case> cases = {
        {"nothing held: the chord goes at once", 0, true, 200.0},
        {"held for a moment", 3, true, 230.0},
        // the hotkey of a long next dictation: far beyond any bound a wait used to have
        {"held for a whole minute", 6000, true, 60200.0},
        {"a system that cannot tell sends at once", 0, false, 200.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("paste_controller");
        PasteRig rig;
        // Once these answers are used up, the fake says that nothing is held and the chord can go.
        rig.chord->held.assign(static_cast<std::size_t>(c.held_polls), true);
        rig.chord->modifiers_known = c.known;
        const auto [success, elapsed] = rig.controller.paste_text("本日");
        EXPECT_TRUE(success);
        EXPECT_DOUBLE_EQ(elapsed, c.elapsed_ms);
        Trace expected = {"clipboard 本日", "sleep 50"};
        const Trace waits = polls(c.held_polls);
        expected.insert(expected.end(), waits.begin(), waits.end());
        expected.insert(expected.end(), {"chord", "sleep 150"});
        EXPECT_EQ(rig.trace, expected);
        // Compared with a condition so that the line must also be absent when there was nothing to
        // wait for.
        EXPECT_EQ(log.contains("[info] 修飾キーが離されるまで貼り付けを待機します"),
                  c.held_polls > 0);
        EXPECT_TRUE(log.contains("[info] 貼り付け完了: "));
    }
}

// The key went down between the last look and the chord: the backend sent nothing, so the
// chord simply waits again; this is not a failed attempt.
TEST(PasteModifiers, AChordHeldBackAtTheLastMomentWaitsAgainAndGoesOnce) {
    LogCapture log("paste_controller");
    PasteRig rig;
    // Costs one 10 ms poll instead of the 150 ms before a retry: 50 + 10 + 150 = 210.
    rig.chord->outcomes = {fails_as_held_back};
    const auto [success, elapsed] = rig.controller.paste_text("待つ");
    EXPECT_TRUE(success);
    EXPECT_EQ(rig.trace,
              (Trace{"clipboard 待つ", "sleep 50", "chord", "sleep 10", "chord", "sleep 150"}));
    EXPECT_FALSE(log.contains("リトライ"));
    EXPECT_TRUE(log.contains("[info] 貼り付け完了: 210ms"));
}

// The window may have received Ctrl+Alt+V (pasting nothing) or the chord itself: neither done
// nor a second chord that could paste the text twice.
TEST(PasteModifiers, AChordSentWithAnotherModifierHeldIsAFailureWithoutRetry) {
    LogCapture log("paste_controller");
    PasteRig rig;
    // Only one failure is queued, so a second chord would succeed; the single chord counted below
    // shows that none was sent.
    rig.chord->outcomes = {fails_as_sent_with_another_modifier};
    const auto [success, elapsed] = rig.controller.paste_text("二重にしない");
    EXPECT_FALSE(success);
    EXPECT_EQ(rig.chord->chords.size(), 1u);
    EXPECT_EQ(rig.clipboard->held, "二重にしない");
    EXPECT_FALSE(log.contains("貼り付け完了"));
    EXPECT_FALSE(log.contains("リトライ"));
    EXPECT_TRUE(log.contains(
        "[warning] 他の修飾キーが押された状態で貼り付けキーが送信されました: another modifier "
        "key went down while the chord was sent"));
    EXPECT_TRUE(log.contains("[warning] 自動貼り付け失敗。"));
}

// A paste waiting for the key and a second one: the second neither overwrites the clipboard nor
// brings its window back nor sends its chord before the first is done.
class SharedKeyboard : public platform::SyntheticInput {
  public:
    void send_paste_chord() override { send_chord(platform::PasteChord::ctrl_v); }
    // Goes into the same list as the clipboard and focus steps, so the order across both threads
    // can be compared.
    void send_chord(platform::PasteChord) override { record("chord"); }
    std::optional<bool> other_modifier_held(platform::PasteChord) override {
        std::lock_guard lock(mutex_);
        ++questions_;
        // Wakes the test thread, which waits in wait_for_questions for the count to rise.
        asked_.notify_all();
        return held_;
    }
    // Takes the mutex itself, so it must not be called by code that already holds it.
    void record(const std::string& step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(step);
    }
    void set_held(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    // Waits until the modifier state was asked `count` times in all.
    void wait_for_questions(int count) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting too, so questions asked earlier are not missed.
        asked_.wait(lock, [&] { return questions_ >= count; });
    }
    Trace steps() {
        std::lock_guard lock(mutex_);
        // Returns a copy, which the caller can compare without the lock while the pastes go on.
        return steps_;
    }

  private:
    // Guards the fields below, which two pasting threads and the test thread share.
    std::mutex mutex_;
    std::condition_variable asked_;
    bool held_ = false;
    int questions_ = 0;
    Trace steps_;
};

class SharedClipboard : public Clipboard {
  public:
    // Records through the keyboard but only refers to it, so the keyboard must outlive the
    // clipboard.
    explicit SharedClipboard(SharedKeyboard& steps) : steps_(steps) {}
    void set_text(const std::string& text) override { steps_.record("clipboard " + text); }
    void set_primary_selection(const std::string&) override {}

  private:
    SharedKeyboard& steps_;
};

TEST(PasteModifiers, ALaterPasteQueuesBehindOneThatWaitsForTheKey) {
    FakeSettings settings;
    auto keyboard = std::make_shared<SharedKeyboard>();
    // Whatever wait is asked for, the thread really sleeps 1 ms: short enough for a quick test,
    // yet it gives the other threads a chance to run.
    PasteController controller(
        settings, std::make_shared<SharedClipboard>(*keyboard), keyboard,
        PasteTiming{[](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); },
                    [] { return std::chrono::steady_clock::now(); }},
        [] { return std::vector<std::string>{}; });
    // Set before the first thread starts, or its chord could go out at once and leave nothing to
    // queue behind.
    keyboard->set_held(true);
    std::thread first(
        [&] { controller.paste_text("一つ目", [&] { keyboard->record("focus 1"); }); });
    // By now the first paste has written the clipboard and is asking again and again, so the steps
    // compared below are settled.
    keyboard->wait_for_questions(5);  // the first is waiting for the key
    std::thread second(
        [&] { controller.paste_text("二つ目", [&] { keyboard->record("focus 2"); }); });
    std::this_thread::sleep_for(100ms);  // room for the second to overtake, if it could
    EXPECT_EQ(keyboard->steps(), (Trace{"focus 1", "clipboard 一つ目"}));

    // Lets the first chord go. The second paste then finds nothing held and runs straight through
    // its own three steps.
    keyboard->set_held(false);
    // Both threads must be done before the final comparison, and before the controller they use is
    // destroyed.
    first.join();
    second.join();
    EXPECT_EQ(keyboard->steps(), (Trace{"focus 1", "clipboard 一つ目", "chord", "focus 2",
                                        "clipboard 二つ目", "chord"}));
}

// Qt's clipboard, on the offscreen platform: from the GUI thread directly, from a worker through
// the GUI thread's event loop.
TEST(QtClipboard, WritesFromTheGuiThreadAndFromAWorker) {
    auto clipboard = create_qt_clipboard();
    clipboard->set_text("GUIから");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "GUIから");

    // Tells the GUI thread when the worker has finished. The plain string failure needs no lock,
    // as it is read only after join.
    std::atomic<bool> done{false};
    std::string failure;
    std::thread worker([&] {
        // An exception that left the thread's function would end the whole test program, so its
        // text is handed to the test thread instead.
        try {
            clipboard->set_text("ワーカーから、こんにちは");
        } catch (const std::exception& e) {
            failure = e.what();
        }
        done = true;
    });
    // The worker's write needs this thread's event loop. Joining the worker here straight away
    // would block the very thread that has to carry out the write.
    QEventLoop loop;
    QTimer poll;
    // Looks at the flag every 5 ms and ends the loop from the GUI thread itself.
    poll.callOnTimeout(&loop, [&] {
        if (done) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    worker.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ワーカーから、こんにちは");
}

// Offscreen, like Windows and macOS, has no PRIMARY selection: a Shift+Insert paste must not go
// ahead on an old selection.
TEST(QtClipboard, APrimarySelectionWhereThereIsNoneIsAFailureWithTheReason) {
    // The test says something only on a platform without PRIMARY, so it stops here on any other.
    ASSERT_FALSE(QGuiApplication::clipboard()->supportsSelection());
    auto clipboard = create_qt_clipboard();
    try {
        // Has to throw rather than do nothing, because the controller relies on the exception to
        // hold back the chord.
        clipboard->set_primary_selection("選択");
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "this system has no primary selection");
    }
}

}  // namespace
}  // namespace mirelo
