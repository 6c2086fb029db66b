// The tray's side of the settings window: one window at a time, the first-run page, and outside
// Windows the hotkey pause at the first sensitive focus, which ends when the window closes on X11
// and Wayland and with the restart question on macOS.
#include <filesystem>
#include <fstream>
#include <optional>

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "support/settings_window_fakes.h"
#include "ui/settings_window/settings_window_host.h"

namespace mirelo::testing {
namespace {

// Keeps the arguments of one show_balloon call, so a test can check the wording, icon and duration
// after the window has closed.
struct Balloon {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon icon;
    int milliseconds;
};

// Runs a real SettingsWindowHost whose actions on the desktop are replaced by counters and preset
// answers. The hooks capture the fixture, so a host must not outlive it; the tests keep theirs in
// a local variable. Counters are fresh for each test, but a loop within a test has to clear those
// it compares.
class SettingsWindowHostTest : public SettingsWindowTest {
  protected:
    // `real_question`: the host asks the restart question with its own modal box. `rule`: the
    // hotkey rule of the windows; unset, the one of the desktop this build runs on.
    std::unique_ptr<SettingsWindowHost> make_host(
        bool real_question = false, std::optional<HotkeyPause> rule = HotkeyPause::until_restart) {
        SettingsWindowHost::Hooks hooks;
        hooks.stop_hotkey = [this] {
            ++hotkey_stops_;
            return true;
        };
        hooks.resume_hotkey = [this] { ++hotkey_resumes_; };
        // The result is read when the restart is asked for, not when the host is built, so a test
        // can change restart_result_ after make_host().
        hooks.restart_current_process = [this] {
            ++restarts_;
            return restart_result_;
        };
        hooks.activate_app = [this] { ++activations_; };
        hooks.show_balloon = [this](const QString& title, const QString& text,
                                    QSystemTrayIcon::MessageIcon icon, int ms) {
            balloons_.push_back({title, text, icon, ms});
        };
        hooks.quit_application = [this] { ++quits_; };
        // With the hook left unset the host shows its own box, which blocks until something clicks
        // it. With the hook set, the question is counted and answered at once from
        // answer_restart_.
        if (!real_question) {
            hooks.ask_restart = [this] {
                ++questions_;
                return answer_restart_;
            };
        }
        // Called when a window is opened, after make_host() has returned, so `rule` is captured by
        // value. A set rule overrides the one services() brings along; an unset one leaves it as
        // it is.
        hooks.window_services = [this, rule] {
            SettingsWindowServices s = services();
            if (rule) {
                s.hotkey_pause = *rule;
            }
            return s;
        };
        return std::make_unique<SettingsWindowHost>(*store_, std::move(hooks));
    }

    // Delivers the focus event directly, so the window need not be active. Each call counts as a
    // new focus, even if the field did not lose it in between.
    void type_in_key_field(SettingsWindow& window) {
        QFocusEvent event(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(window.groq_key_input, &event);
    }

    int hotkey_stops_ = 0;
    int hotkey_resumes_ = 0;
    int activations_ = 0;
    int quits_ = 0;
    int questions_ = 0;
    // The answer to the restart question, read when the question comes up: true is "restart now",
    // false is "later". With false as the start value, tests that do not care about the question
    // end without a restart.
    bool answer_restart_ = false;
    std::vector<Balloon> balloons_;
};

TEST_F(SettingsWindowHostTest, OneWindowAtATime) {
    auto host = make_host();
    host->stt_engine_name = QStringLiteral("Groq");
    int changes = 0;
    host->on_settings_changed = [&changes] { ++changes; };

    host->show_settings();
    // A QPointer turns null when its object is destroyed. That is how the test can tell a
    // destroyed window from one that is merely hidden.
    QPointer<SettingsWindow> first = host->settings_window;
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->engine_badge->text(), QStringLiteral("Groq"));
    // Taken after the first opening, so the check below measures just what the second
    // show_settings() adds.
    const int listings = microphones_->listings;

    host->show_settings();
    EXPECT_EQ(host->settings_window, first) << "no second window";
    EXPECT_EQ(microphones_->listings, listings + 1) << "the microphone choices were refreshed";

    // Used here as a short way to make the window emit settings_changed; what the reset does to
    // the values is not the point.
    first->_reset_settings();
    EXPECT_EQ(changes, 1) << "settings_changed reaches the controller's handler";

    host->close_window();
    QTest::qWait(0);
    // The destruction is deferred to the event loop, so the pending deletions are delivered
    // explicitly before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "closing destroys the window";
    EXPECT_FALSE(host->settings_window);

    host->show_settings();
    EXPECT_TRUE(host->settings_window);
    EXPECT_NE(host->settings_window, first);
    host->close_window();
}

TEST_F(SettingsWindowHostTest, TrayClicksOpenTheWindowOtherReasonsDoNot) {
    auto host = make_host();
    host->_on_tray_activated(QSystemTrayIcon::Context);
    host->_on_tray_activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(host->settings_window);
    host->_on_tray_activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(host->settings_window);
    host->close_window();
    host->_on_tray_activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(host->settings_window);
    host->close_window();
}

TEST_F(SettingsWindowHostTest, FirstRunOpensTheApiPageAboutOneSecondLaterOnlyWithoutKeys) {
    // A real file with 4096 bytes stands for the user's own model. The path "gone.bin" in the
    // table is not created, so the two rows differ only in whether the file is there.
    const std::string own_model = home_ + "/own-model.bin";
    std::ofstream(own_model) << std::string(4096, 'm');
    struct Case {
        const char* name;
        Json keys;
        const char* downloaded_model;  // placed in the models folder, or none
        bool opens;
    };
    // What counts is whether dictation could run: a key, a downloaded model or an existing file of
    // the user's own keeps the page closed. Choosing the local engine is not enough by itself:
    // with "base" configured but not downloaded the page still opens.
    const Case cases[] = {
        {"both keys empty", {{"groq_api_key", ""}, {"openai_api_key", ""}}, nullptr, true},
        {"a Groq key", {{"groq_api_key", "gsk_1"}, {"openai_api_key", ""}}, nullptr, false},
        {"an OpenAI key", {{"groq_api_key", ""}, {"openai_api_key", "sk-1"}}, nullptr, false},
        {"no key, but the configured model is downloaded: dictation is local", Json::object(),
         "small-q8_0", false},
        {"no key, and only another model than the configured one: dictation is local on it",
         Json::object(), "tiny", false},
        {"no key, and a model file of the user's own",
         {{"local_model_path", own_model}},
         nullptr,
         false},
        {"no key, and the user's model file is gone",
         {{"local_model_path", home_ + "/gone.bin"}},
         nullptr,
         true},
        {"no key, the local engine chosen but its model not downloaded",
         {{"stt_backend", "local"}, {"local_model", "base"}},
         nullptr,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->reset();
        std::filesystem::remove_all(models_dir());
        store_->batch_update(c.keys);
        if (c.downloaded_model != nullptr) {
            place_model(c.downloaded_model);
        }
        auto host = make_host();
        host->schedule_first_run_page();
        // The two waits bracket the delay: nothing may be open after 700 ms, and after 1300 ms in
        // all the page must be there. Rows that expect no window need the second wait too, or they
        // would pass too early.
        QTest::qWait(700);
        EXPECT_FALSE(host->settings_window) << "not before about one second";
        QTest::qWait(600);
        EXPECT_EQ(static_cast<bool>(host->settings_window), c.opens);
        if (host->settings_window) {
            // The page and the sidebar are checked separately, since a page switched without its
            // button would leave the sidebar pointing elsewhere.
            EXPECT_EQ(host->settings_window->page_stack->currentIndex(), 1);
            EXPECT_TRUE(host->settings_window->_sidebar_buttons[1]->isChecked());
            host->close_window();
        }
    }
}

TEST_F(SettingsWindowHostTest, TheFirstSensitiveFocusStopsTheHotkeyOnce) {
    auto host = make_host();
    host->show_settings();
    type_in_key_field(*host->settings_window);
    // Repeated on purpose: the second focus in the same window must not stop the hotkey again.
    type_in_key_field(*host->settings_window);
    EXPECT_EQ(hotkey_stops_, 1);
    EXPECT_TRUE(host->_settings_session_hotkey_paused);
    host->close_window();
}

TEST_F(SettingsWindowHostTest, OnLinuxClosingTheWindowStartsThePausedHotkeyWithoutAQuestion) {
    // With no rule given, the services' own one applies, so the result depends on the desktop the
    // test is built for. The expectations fit the rule that lasts while the window is open.
    auto host = make_host(/*real_question=*/false, /*rule=*/std::nullopt);
    // Two rounds show that closing really ends the pause. If the flag stayed set, the second focus
    // would not stop the hotkey and hotkey_stops_ would remain at 1.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        host->show_settings();
        type_in_key_field(*host->settings_window);
        EXPECT_EQ(hotkey_stops_, opening);
        // One behind the stops while the window is open: 0 in the first round, 1 in the second. It
        // catches up at closing.
        EXPECT_EQ(hotkey_resumes_, opening - 1) << "paused while the window is open";
        host->close_window();
        EXPECT_EQ(hotkey_resumes_, opening);
        EXPECT_FALSE(host->_settings_session_hotkey_paused);
    }
    EXPECT_EQ(questions_, 0);
    EXPECT_TRUE(balloons_.empty());
    EXPECT_EQ(restarts_, 0);
}

TEST_F(SettingsWindowHostTest, EachDesktopEndsThePauseByItsOwnRule) {
    // Three numbers describe a rule: whether the focus stops the hotkey, whether closing starts it
    // again, and whether closing asks for a restart. The steps are the same for each row, so the
    // differences come from the rule alone.
    struct Case {
        const char* name;
        HotkeyPause rule;
        int stops;
        int resumes;
        int questions;
    };
    const Case cases[] = {
        {"Windows leaves the hotkey running", HotkeyPause::none, 0, 0, 0},
        {"X11 and Wayland start it again at closing", HotkeyPause::while_window_open, 1, 1, 0},
        {"macOS asks for a restart", HotkeyPause::until_restart, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture's counters, so they start from zero for each host.
        hotkey_stops_ = hotkey_resumes_ = questions_ = 0;
        auto host = make_host(/*real_question=*/false, c.rule);
        host->show_settings();
        type_in_key_field(*host->settings_window);
        host->close_window();
        EXPECT_EQ(hotkey_stops_, c.stops);
        EXPECT_EQ(hotkey_resumes_, c.resumes);
        EXPECT_EQ(questions_, c.questions);
    }
}

TEST_F(SettingsWindowHostTest, AWindowClosedWithoutSensitiveFocusAsksNothing) {
    // Uses the default rule, under which closing would ask if a key field had been focused. The
    // silence is therefore due to the missing focus and not to the rule.
    auto host = make_host();
    host->show_settings();
    host->close_window();
    EXPECT_EQ(questions_, 0);
    EXPECT_EQ(hotkey_resumes_, 0);
    EXPECT_TRUE(balloons_.empty());
}

TEST_F(SettingsWindowHostTest, LaterGivesTheHotkeyStoppedBalloon) {
    auto host = make_host();
    host->show_settings();
    type_in_key_field(*host->settings_window);
    answer_restart_ = false;
    host->close_window();
    EXPECT_EQ(questions_, 1);
    EXPECT_EQ(restarts_, 0);
    ASSERT_EQ(balloons_.size(), 1u);
    EXPECT_EQ(balloons_[0].title, QStringLiteral("Mirelo - ホットキー停止中"));
    EXPECT_EQ(
        balloons_[0].text,
        QStringLiteral(
            "設定画面を開いたため、ホットキーは停止しています。再び使うには再起動してください。"));
    EXPECT_EQ(balloons_[0].icon, QSystemTrayIcon::Information);
    EXPECT_EQ(balloons_[0].milliseconds, 7000);
    // The flag belongs to the window's session and is cleared at closing, although the hotkey
    // itself stays stopped until the program is restarted.
    EXPECT_FALSE(host->_settings_session_hotkey_paused);
    EXPECT_EQ(quits_, 0);
}

TEST_F(SettingsWindowHostTest, RestartNowStartsANewInstanceAndQuits) {
    auto host = make_host();
    host->show_settings();
    type_in_key_field(*host->settings_window);
    // Set after the host was built, which works because the hook reads it when the window closes.
    answer_restart_ = true;
    host->close_window();
    EXPECT_EQ(restarts_, 1);
    // Quitting depends on the restart having succeeded; the failing case below expects 0.
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(balloons_.empty());
}

TEST_F(SettingsWindowHostTest, AFailedRestartGivesTheWarningBalloon) {
    auto host = make_host();
    host->show_settings();
    type_in_key_field(*host->settings_window);
    answer_restart_ = true;
    restart_result_ = false;
    host->close_window();
    // The running program must stay when no new instance could be started, otherwise the user
    // would be left with none at all.
    EXPECT_EQ(quits_, 0);
    ASSERT_EQ(balloons_.size(), 1u);
    EXPECT_EQ(balloons_[0].title, QStringLiteral("Mirelo - 再起動に失敗しました"));
    EXPECT_EQ(balloons_[0].text, QStringLiteral("再起動できませんでした。タスクバー（トレイ）から終"
                                                "了して手動で起動し直してください。"));
    EXPECT_EQ(balloons_[0].icon, QSystemTrayIcon::Warning);
    EXPECT_FALSE(host->_settings_session_hotkey_paused);
}

// Copies of what the box showed, taken while it was open, because it has been answered and closed
// by the time the checks run. The start values mark a box that was not seen.
struct RestartBoxSeen {
    bool opened = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    // Filled by role: a button that is not an AcceptRole one ends up in reject_buttons, so an
    // extra button of another role would make a list comparison fail.
    QStringList accept_buttons;
    QStringList reject_buttons;
    QString default_button;
    int activations_before = -1;
};

TEST_F(SettingsWindowHostTest, TheRestartQuestionIsAnInformationBoxWithRestartNowAsDefault) {
    for (const bool restart_now : {true, false}) {
        SCOPED_TRACE(restart_now ? "今すぐ再起動" : "あとで");
        auto host = make_host(/*real_question=*/true);
        host->show_settings();
        type_in_key_field(*host->settings_window);
        // Cleared because both rounds use the same fixture and the checks at the end compare
        // totals.
        restarts_ = 0;
        quits_ = 0;
        balloons_.clear();

        RestartBoxSeen seen;
        // close_window() blocks in the box's own event loop, so the box has to be read and
        // answered from a timer that fires inside it. The timer repeats because the box may not be
        // visible at the first tick.
        auto* poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            // Stopped before any click, so that no further tick handles the box a second time.
            poll->stop();
            poll->deleteLater();
            seen.opened = true;
            seen.activations_before = activations_;
            seen.icon = box->icon();
            seen.title = box->windowTitle();
            seen.text = box->text();
            for (QAbstractButton* button : box->buttons()) {
                (box->buttonRole(button) == QMessageBox::AcceptRole ? seen.accept_buttons
                                                                    : seen.reject_buttons)
                    << button->text();
                // "Later" is clicked inside the loop, and the loop goes on to record the remaining
                // buttons. This works because the box's event loop returns only after this handler
                // has ended.
                if (box->buttonRole(button) == QMessageBox::RejectRole && !restart_now) {
                    button->click();
                }
            }
            seen.default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
            // Clicks whatever button is the default, after everything has been recorded. The
            // restart counted below thus also proves that the default button is the one that
            // restarts.
            if (restart_now) {
                box->defaultButton()->click();
            }
        });
        // Opening the window may have activated the program already, so the check needs the count
        // from just before the closing and looks for an increase.
        const int activations_at_close = activations_;
        // Started before close_window(), which does not return until the box is answered.
        poll->start(10);
        host->close_window();

        ASSERT_TRUE(seen.opened);
        EXPECT_GT(seen.activations_before, activations_at_close)
            << "the program comes to the front before the question";
        EXPECT_EQ(seen.icon, QMessageBox::Information);
        EXPECT_EQ(seen.title, QStringLiteral("Mirelo - 再起動が必要です"));
        EXPECT_EQ(
            seen.text,
            QStringLiteral("設定画面を閉じました。ホットキーを再有効化するには再起動が必要です。"));
        EXPECT_EQ(seen.accept_buttons, QStringList{QStringLiteral("今すぐ再起動")});
        EXPECT_EQ(seen.reject_buttons, QStringList{QStringLiteral("あとで")});
        EXPECT_EQ(seen.default_button, QStringLiteral("今すぐ再起動"));
        EXPECT_EQ(restarts_, restart_now ? 1 : 0);
        EXPECT_EQ(quits_, restart_now ? 1 : 0);
        // Choosing "later" gives the balloon about the stopped hotkey; a successful restart gives
        // none.
        EXPECT_EQ(balloons_.size(), restart_now ? 0u : 1u);
    }
}

TEST_F(SettingsWindowHostTest, TheWindowsRestartButtonUsesTheTraysRestart) {
    auto host = make_host();
    host->show_settings();
    // Called without a focus in a key field, so the one restart comes from the window's own
    // request through the host's hook. Closing afterwards asks nothing.
    host->settings_window->_restart_application();
    EXPECT_EQ(restarts_, 1);
    host->close_window();
}

}  // namespace
}  // namespace mirelo::testing
