#include "paste/paste_controller.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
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
        if (refuse) {
            throw std::runtime_error("clipboard owned by a frozen program");
        }
        held = text;
        trace_.push_back("clipboard " + text);
    }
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
    explicit FakeChord(Trace& trace) : trace_(trace) {}
    void send_paste_chord() override { send_chord(platform::PasteChord::ctrl_v); }
    void send_chord(platform::PasteChord chord) override {
        trace_.push_back("chord");
        chords.push_back(platform::paste_chord_name(chord));
        if (!outcomes.empty()) {
            Outcome next = outcomes.front();
            outcomes.pop_front();
            next();
        }
    }
    std::deque<Outcome> outcomes;     // one per attempt; an empty queue means success
    std::vector<std::string> chords;  // the name of each chord sent

  private:
    Trace& trace_;
};

struct PasteRig {
    PasteRig()
        : clipboard(std::make_shared<FakeClipboard>(trace)),
          chord(std::make_shared<FakeChord>(trace)),
          controller(settings, clipboard, chord,
                     PasteTiming{[this](std::chrono::milliseconds d) {
                                     trace.push_back("sleep " + std::to_string(d.count()));
                                     clock += d;
                                 },
                                 [this] { return clock; }},
                     [this] { return window_classes; }) {}

    Trace trace;
    FakeSettings settings;
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::string> window_classes;  // WM_CLASS of the focused window
    std::shared_ptr<FakeClipboard> clipboard;
    std::shared_ptr<FakeChord> chord;
    PasteController controller;
};

void fails_with_runtime_error() {
    throw std::runtime_error("cannot open X display \":9\"");
}

struct TimingCase {
    const char* name;
    nlohmann::ordered_json before;
    nlohmann::ordered_json after;
    Trace trace;
    double elapsed_ms;
};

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
        PasteRig rig;
        rig.settings.put("paste_delay_before_ms", c.before);
        rig.settings.put("paste_delay_after_ms", c.after);
        const auto [success, elapsed] = rig.controller.paste_text("本日");
        EXPECT_TRUE(success);
        EXPECT_DOUBLE_EQ(elapsed, c.elapsed_ms);
        EXPECT_EQ(rig.trace, c.trace);
    }
}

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
        rig.controller.paste_text("文", [&rig] { rig.trace.push_back("sent"); });
        EXPECT_EQ(rig.trace, c.trace);
    }
}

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
        EXPECT_FALSE(rig.controller._do_paste());
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST(PasteText, AnEmptyTextTouchesNothing) {
    LogCapture log("paste_controller");
    PasteRig rig;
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

TEST(PasteText, AClipboardThatCannotBeWrittenFailsThePaste) {
    PasteRig rig;
    rig.clipboard->refuse = true;
    EXPECT_THROW(rig.controller.paste_text("テキスト"), std::runtime_error);
    EXPECT_TRUE(rig.trace.empty());  // no chord without the text on the clipboard
}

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
    EXPECT_FALSE(log.contains(first50 + "あ"));
    EXPECT_EQ(rig.controller.get_last_text(), text);
}

TEST(PasteChords, TheFocusedWindowPicksTheChordAndTheLogLineNamesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> window;
        Trace trace;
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
    EXPECT_THROW(rig.controller.paste_text("古い選択"), std::runtime_error);
    EXPECT_EQ(rig.chord->chords, std::vector<std::string>{});
    EXPECT_EQ(rig.clipboard->held, "古い選択");  // still there for a manual paste
}

// Qt's clipboard, on the offscreen platform: from the GUI thread directly, from a worker through
// the GUI thread's event loop.
TEST(QtClipboard, WritesFromTheGuiThreadAndFromAWorker) {
    auto clipboard = create_qt_clipboard();
    clipboard->set_text("GUIから");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "GUIから");

    std::atomic<bool> done{false};
    std::string failure;
    std::thread worker([&] {
        try {
            clipboard->set_text("ワーカーから、こんにちは");
        } catch (const std::exception& e) {
            failure = e.what();
        }
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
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
    ASSERT_FALSE(QGuiApplication::clipboard()->supportsSelection());
    auto clipboard = create_qt_clipboard();
    try {
        clipboard->set_primary_selection("選択");
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "this system has no primary selection");
    }
}

}  // namespace
}  // namespace mirelo
