// The real paste under Xvfb: PasteController on a worker thread writes Qt's clipboard and sends
// the chord through XTest; a text field of another process, or the program running in a real
// terminal emulator, receives the text.
#include "paste/paste_controller.h"
#include "platform/linux/paste_x11.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_settings.h"
#include "support/x11_display.h"

// Last: Xlib defines macros (Bool, Status, None) that Qt and gtest headers must not see.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace mirelo {
namespace {

using namespace std::chrono_literals;

const std::string kText = "こんにちは、今日は晴れです。Mirelo 1.0!";

// Runs the GUI thread's event loop until `done` holds or the limit passes; the clipboard owner
// must keep serving requests while the target fetches the text.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// paste_text on a worker thread, with the GUI thread's loop running meanwhile.
std::pair<bool, double> paste_from_worker(PasteController& paste, const std::string& text) {
    std::atomic<bool> finished{false};
    std::pair<bool, double> result{false, 0.0};
    std::string failure;
    std::thread worker([&] {
        try {
            result = paste.paste_text(text);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        finished = true;
    });
    spin_until([&] { return finished.load(); }, 20s);
    worker.join();
    EXPECT_EQ(failure, "");
    return result;
}

void focus_window(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

class PasteTarget {
  public:
    PasteTarget() {
        process_.setProgram(QStringLiteral(MIRELO_PASTE_TARGET));
        process_.setArguments({QStringLiteral("MireloPasteTarget")});
        process_.start();
    }
    ~PasteTarget() {
        process_.kill();
        process_.waitForFinished();
    }

    // The next line the target printed that starts with `prefix`, or "" after the limit.
    std::string wait_line(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
        std::string found;
        spin_until(
            [&] {
                read_lines();
                for (std::size_t i = 0; i < lines_.size(); ++i) {
                    if (lines_[i].rfind(prefix, 0) == 0) {
                        found = lines_[i];
                        lines_.erase(lines_.begin(), lines_.begin() + i + 1);
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }
    std::vector<std::string> remaining_lines() {
        read_lines();
        return lines_;
    }

  private:
    void read_lines() {
        while (process_.canReadLine()) {
            std::string line = process_.readLine().toStdString();
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            lines_.push_back(line);
        }
    }

    QProcess process_;
    std::vector<std::string> lines_;
};

// Starts the target and gives its window the focus.
void start_focused(PasteTarget& target) {
    const std::string ready = target.wait_line("READY ");
    ASSERT_FALSE(ready.empty()) << "the paste target did not start";
    focus_window(std::stoul(ready.substr(6)));
    ASSERT_FALSE(target.wait_line("ACTIVE").empty()) << "the paste target did not get the focus";
}

TEST(RealPaste, AQtFieldInAnotherProcessReceivesExactlyTheText) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    PasteTarget target;
    ASSERT_NO_FATAL_FAILURE(start_focused(target));

    testing::FakeSettings settings;
    PasteController paste(settings);
    const auto [success, elapsed] = paste_from_worker(paste, kText);
    EXPECT_TRUE(success);
    EXPECT_GE(elapsed, 200.0);  // the two default waits, 50 and 150 ms

    EXPECT_EQ(target.wait_line("TEXT "), "TEXT " + kText);
    spin_until([] { return false; }, 300ms);  // nothing else arrives
    EXPECT_EQ(target.remaining_lines(), std::vector<std::string>{});
}

// The hotkey is often still down when the chord goes out; Ctrl+Alt+V would paste nothing.
TEST(RealPaste, TheChordWaitsForAHeldModifierToBeReleased) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    PasteTarget target;
    ASSERT_NO_FATAL_FAILURE(start_focused(target));
    Display* keyboard = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard, nullptr);
    const KeyCode alt_r = XKeysymToKeycode(keyboard, XK_Alt_R);
    XTestFakeKeyEvent(keyboard, alt_r, True, CurrentTime);
    XSync(keyboard, False);
    std::thread release([keyboard, alt_r] {
        std::this_thread::sleep_for(250ms);
        XTestFakeKeyEvent(keyboard, alt_r, False, CurrentTime);
        XSync(keyboard, False);
    });

    testing::FakeSettings settings;
    PasteController paste(settings);
    const bool success = paste_from_worker(paste, "押したまま").first;
    release.join();
    XCloseDisplay(keyboard);
    EXPECT_TRUE(success);
    EXPECT_EQ(target.wait_line("TEXT "), "TEXT 押したまま");
}

// The hotkey held for the next dictation, for as long as the user speaks: the chord waits for
// the release however long it takes, and only then the text arrives.
TEST(RealPaste, TheChordWaitsForAModifierHeldThroughALongTake) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    PasteTarget target;
    ASSERT_NO_FATAL_FAILURE(start_focused(target));
    Display* keyboard = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard, nullptr);
    const KeyCode alt_r = XKeysymToKeycode(keyboard, XK_Alt_R);
    XTestFakeKeyEvent(keyboard, alt_r, True, CurrentTime);
    XSync(keyboard, False);

    testing::FakeSettings settings;
    PasteController paste(settings);
    std::atomic<bool> finished{false};
    bool success = false;
    std::thread worker([&] {
        success = paste.paste_text("長く押したまま").first;
        finished = true;
    });
    // Nothing reaches the field while the key is down.
    EXPECT_EQ(target.wait_line("TEXT ", 2500ms), "");
    EXPECT_FALSE(finished.load());
    XTestFakeKeyEvent(keyboard, alt_r, False, CurrentTime);
    XSync(keyboard, False);
    EXPECT_EQ(target.wait_line("TEXT "), "TEXT 長く押したまま");
    spin_until([&] { return finished.load(); });
    worker.join();
    XCloseDisplay(keyboard);
    EXPECT_TRUE(success);
}

TEST(RealPaste, TheBackendSendsNothingWhileAnotherModifierIsHeld) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    PasteTarget target;
    ASSERT_NO_FATAL_FAILURE(start_focused(target));
    Display* keyboard = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard, nullptr);
    const KeyCode alt_r = XKeysymToKeycode(keyboard, XK_Alt_R);
    const KeyCode control_r = XKeysymToKeycode(keyboard, XK_Control_R);
    platform::x11::XTestSyntheticInput input;

    // The chord's own modifier held by the user does not count.
    XTestFakeKeyEvent(keyboard, control_r, True, CurrentTime);
    XSync(keyboard, False);
    EXPECT_EQ(input.other_modifier_held(platform::PasteChord::ctrl_v), std::optional<bool>(false));
    XTestFakeKeyEvent(keyboard, control_r, False, CurrentTime);

    XTestFakeKeyEvent(keyboard, alt_r, True, CurrentTime);
    XSync(keyboard, False);
    EXPECT_EQ(input.other_modifier_held(platform::PasteChord::ctrl_v), std::optional<bool>(true));
    EXPECT_THROW(input.send_chord(platform::PasteChord::ctrl_v), platform::ChordHeldBack);
    XTestFakeKeyEvent(keyboard, alt_r, False, CurrentTime);
    XSync(keyboard, False);
    XCloseDisplay(keyboard);
    spin_until([] { return false; }, 300ms);
    EXPECT_EQ(target.remaining_lines(), std::vector<std::string>{}) << "no chord went out";
}

TEST(RealPaste, WithoutADisplayTheChordFailsWithTheReason) {
    platform::x11::XTestSyntheticInput input(":4095");
    try {
        input.send_paste_chord();
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open X display \":4095\"");
    }
}

TEST(RealPaste, AGtkEntryReceivesTheText) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "zenity and xdotool are needed (scripts/install-deps installs them)";
    }
    QProcess zenity;
    zenity.start(QStringLiteral("zenity"),
                 {QStringLiteral("--entry"), QStringLiteral("--title=MireloGtkTarget"),
                  QStringLiteral("--text=入力")});
    ASSERT_TRUE(zenity.waitForStarted());
    // No window manager: the entry's window gets the focus by hand.
    const int found = QProcess::execute(
        QStringLiteral("timeout"),
        {QStringLiteral("10"), QStringLiteral("xdotool"), QStringLiteral("search"),
         QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         QStringLiteral("MireloGtkTarget"), QStringLiteral("windowfocus"),
         QStringLiteral("--sync")});
    ASSERT_EQ(found, 0) << "the zenity window did not appear";

    testing::FakeSettings settings;
    PasteController paste(settings);
    EXPECT_TRUE(paste_from_worker(paste, kText).first);
    spin_until([] { return false; }, 300ms);  // let GTK fetch the clipboard

    // Return confirms the dialog, which then prints the entry's text.
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("key"), QStringLiteral("Return")}),
              0);
    ASSERT_TRUE(spin_until([&] { return zenity.state() == QProcess::NotRunning; }));
    EXPECT_EQ(zenity.readAllStandardOutput().toStdString(), kText + "\n");
}

// ---- terminal emulators ----

bool installed(const char* program) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A terminal emulator running `cat > received` as its program, with the keyboard focus. The rig
// has no window manager, so the focus is given by hand and the paste finds the terminal through
// the X input focus.
class TerminalTarget {
  public:
    TerminalTarget(const QString& program, const QStringList& arguments_before_command,
                   const QString& title) {
        received_ = std::filesystem::path(home_.path().toStdString()) / "received";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        const QString command = QStringLiteral("cat > '%1'").arg(QString::fromStdString(received_));
        process_.setProgram(program);
        process_.setArguments(arguments_before_command + QStringList{command});
        process_.start();
        started_ = process_.waitForStarted() && focus(title);
    }
    ~TerminalTarget() {
        process_.kill();
        process_.waitForFinished();
    }

    bool started() const { return started_; }

    // Ends the pasted line, so `cat` receives it, and waits for it to reach the file.
    std::string press_return_and_read(const std::string& expected) {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("key"), QStringLiteral("Return")});
        spin_until([&] { return read_file(received_) == expected; }, 10s);
        return read_file(received_);
    }

  private:
    bool focus(const QString& title) {
        const int found = QProcess::execute(
            QStringLiteral("timeout"),
            {QStringLiteral("20"), QStringLiteral("xdotool"), QStringLiteral("search"),
             QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             title, QStringLiteral("windowfocus"), QStringLiteral("--sync")});
        // The shell creates the file when `cat` starts: from then on the terminal reads keys.
        return found == 0 && spin_until([&] { return std::filesystem::exists(received_); }, 20s);
    }

    QTemporaryDir home_;
    std::filesystem::path received_;
    QProcess process_;
    bool started_ = false;
};

const std::string kTerminalText = "端末への口述、こんにちは。echo $HOME 'quoted' \"too\"";

TEST(RealTerminalPaste, XtermGetsShiftInsertAndReadsTheTextFromPrimary) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    if (!installed("xterm") || !installed("xdotool")) {
        GTEST_SKIP() << "xterm and xdotool are needed (scripts/install-deps installs them)";
    }
    TerminalTarget xterm(
        QStringLiteral("xterm"),
        {QStringLiteral("-T"), QStringLiteral("MireloXtermTarget"), QStringLiteral("-u8"),
         QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c")},
        QStringLiteral("MireloXtermTarget"));
    ASSERT_TRUE(xterm.started()) << "the xterm window did not appear";

    testing::FakeSettings settings;
    PasteController paste(settings);
    EXPECT_TRUE(paste_from_worker(paste, kTerminalText).first);
    EXPECT_EQ(xterm.press_return_and_read(kTerminalText + "\n"), kTerminalText + "\n");
}

TEST(RealTerminalPaste, AVteTerminalGetsCtrlShiftV) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    if (!installed("lxterminal") || !installed("xdotool")) {
        GTEST_SKIP() << "lxterminal and xdotool are needed (scripts/install-deps installs them)";
    }
    TerminalTarget lxterminal(QStringLiteral("lxterminal"),
                              {QStringLiteral("--no-remote"), QStringLiteral("-t"),
                               QStringLiteral("MireloVteTarget"), QStringLiteral("-e")},
                              QStringLiteral("MireloVteTarget"));
    ASSERT_TRUE(lxterminal.started()) << "the lxterminal window did not appear";

    testing::FakeSettings settings;
    PasteController paste(settings);
    EXPECT_TRUE(paste_from_worker(paste, kTerminalText).first);
    EXPECT_EQ(lxterminal.press_return_and_read(kTerminalText + "\n"), kTerminalText + "\n");
}

// The setting is the way out for a terminal the table does not know or that sits inside another
// program: forced to Shift+Insert, the VTE terminal pastes from PRIMARY, which the paste fills.
TEST(RealTerminalPaste, AForcedShiftInsertReachesAVteTerminalThroughPrimary) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    if (!installed("lxterminal") || !installed("xdotool")) {
        GTEST_SKIP() << "lxterminal and xdotool are needed (scripts/install-deps installs them)";
    }
    TerminalTarget lxterminal(QStringLiteral("lxterminal"),
                              {QStringLiteral("--no-remote"), QStringLiteral("-t"),
                               QStringLiteral("MireloForcedTarget"), QStringLiteral("-e")},
                              QStringLiteral("MireloForcedTarget"));
    ASSERT_TRUE(lxterminal.started()) << "the lxterminal window did not appear";

    testing::FakeSettings settings;
    settings.put("paste_shortcut", "shift+insert");
    PasteController paste(settings);
    EXPECT_TRUE(paste_from_worker(paste, "強制した貼り付け").first);
    EXPECT_EQ(lxterminal.press_return_and_read("強制した貼り付け\n"), "強制した貼り付け\n");
}

}  // namespace
}  // namespace mirelo
