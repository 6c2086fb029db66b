// The real program in a headless KDE session (run-kde-rig.sh): KWin binds the program's
// push-to-talk shortcut through the real GlobalShortcuts portal and KDE's portal backend, a
// chord held through KWin's fake input gives one take, and the text reaches a Qt field of another
// process through the data-control clipboard and Ctrl+V over fake input. In the run with KWin's
// permission checks on (wayland_kde_permission_e2e_tests), the program is the installed one,
// whose registered desktop entry unlocks fake input, and a copy that no entry names is refused.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/http/loopback_http_server.h"
#include "support/x11_display.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The loopback server answers with this text whatever the audio holds, so it need not match the
// spoken sentence.
constexpr const char* HEARD = "えーと、今日は晴れ。。";
// HEARD without its leading filler and with the doubled full stop made single, so the test also
// covers the program's clean-up of the text.
constexpr const char* PASTED = "今日は晴れ。";

// A program started with arguments, its output in a file, killed at the end of the test.
class Spawned {
  public:
    Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& output) {
        // execvpe takes pointers to mutable characters, so the const arguments are copied, before
        // the fork, into strings the child can point into.
        std::vector<std::string> args = argv;
        std::vector<std::string> vars = env;
        pid_ = ::fork();
        if (pid_ == 0) {
            // O_TRUNC drops what an earlier process wrote to the same file, so keys.out holds only
            // the latest key run. Standard output and standard error both go there.
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // Both pointer arrays must end in a null pointer. The second one replaces the whole
            // environment, so the child sees only the variables in env.
            std::vector<char*> a;
            for (auto& s : args) {
                a.push_back(s.data());
            }
            a.push_back(nullptr);
            std::vector<char*> e;
            for (auto& s : vars) {
                e.push_back(s.data());
            }
            e.push_back(nullptr);
            ::execvpe(a[0], a.data(), e.data());
            ::_exit(127);
        }
    }
    // exited_ is set once wait() has reaped the child; its pid may then belong to another process
    // and must not be signalled. Otherwise the child is killed and reaped here, which leaves no
    // zombie.
    ~Spawned() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // Polls for the child's end and returns its exit code, or 128 plus the signal number when a
    // signal ended it: SIGKILL, 9, gives 137. It returns -1 when the limit passes first; the child
    // then keeps running until the destructor.
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG waitpid returns 0 while the child still runs, so only a match with pid_
            // means that status is filled in.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class KdeDictationE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("MIRELO_KDE_RIG");
        MIRELO_REQUIRE_ENV("PULSE_SERVER");
        MIRELO_REQUIRE_ENV("MIRELO_RIG_SINK");
        // The process id keeps test processes that run at the same time apart; remove_all clears
        // what an earlier run with the same id left.
        root_ = fs::path(::testing::TempDir()) / ("mirelo_kde_e2e_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home" / ".velquin");
        speech_ = root_ / "speech.wav";
        // The speech is made before the program starts, so the take only has to play a finished
        // file. A failure of espeak-ng ends the test here.
        ASSERT_EQ(std::system(("espeak-ng -v ja -w '" + speech_.string() +
                               "' 'こんにちは、今日は晴れです' >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        // Both processes are killed and reaped before their home and output files are removed, so
        // neither writes into the tree while it is deleted.
        program_.reset();
        target_.reset();
        fs::remove_all(root_);
    }

    // The rig's session, with a home of the test's own. The program does not see the KDE
    // markers: with them its key store would use KWallet, which opens a password dialog.
    std::vector<std::string> environment(bool wayland_qt) const {
        std::vector<std::string> env = {"HOME=" + (root_ / "home").string(), "NO_AT_BRIDGE=1",
                                        "LANG=C.UTF-8"};
        // Only the paste target is forced onto Wayland; the program and the key tool are started
        // with false and get no Qt platform setting.
        if (wayland_qt) {
            env.push_back("QT_QPA_PLATFORM=wayland");
        }
        // Just these variables pass from the rig to the child, and one that is not set is left out
        // rather than passed empty.
        for (const char* name :
             {"PATH", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "PULSE_SERVER",
              "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        return env;
    }

    // The installed program where the rig installed one (permission checks on), else the build's.
    static std::string program() {
        const char* installed = std::getenv("MIRELO_KDE_RIG_INSTALLED");
        return installed != nullptr ? installed : MIRELO_PROGRAM;
    }

    void write_settings(int port) {
        std::ofstream out(root_ / "home" / ".velquin" / "settings.json");
        out << R"({"groq_api_key": "gsk_e2e_rig_key", "groq_base_url": "http://127.0.0.1:)" << port
            << R"(/openai/v1", "log_level": "DEBUG"})";
    }

    int remote(const std::string& executable, const char* command) {
        Spawned second({executable, command}, environment(false), root_ / "remote.out");
        return second.wait(20s);
    }

    // Runs the key tool to its end and returns its exit status, or -1 after 20 seconds. Press and
    // release are separate runs, which lets the test play speech between them.
    int keys(const std::vector<std::string>& actions) {
        std::vector<std::string> argv = {MIRELO_KWIN_FAKE_KEY};
        argv.insert(argv.end(), actions.begin(), actions.end());
        Spawned tool(argv, environment(false), root_ / "keys.out");
        return tool.wait(20s);
    }

    std::string log_text() const {
        return ChildProcess::read_text(root_ / "home" / ".velquin" / "velquin.log");
    }
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
        return ChildProcess::wait_for_text(root_ / "home" / ".velquin" / "velquin.log", text,
                                           limit);
    }
    std::string diagnostics() const {
        return "\n--- target:\n" + ChildProcess::read_text(root_ / "target.out") + "\n--- keys:\n" +
               ChildProcess::read_text(root_ / "keys.out") + "\n--- log:\n" + log_text();
    }

    fs::path root_;
    fs::path speech_;
    std::unique_ptr<Spawned> target_;
    std::unique_ptr<Spawned> program_;
};

TEST_F(KdeDictationE2ETest, AChordHeldThroughFakeInputIsOneTakePastedIntoTheField) {
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};
    });
    write_settings(server.port());
    target_ =
        std::make_unique<Spawned>(std::vector<std::string>{MIRELO_PASTE_TARGET, "MireloKdeTarget"},
                                  environment(true), root_ / "target.out");
    ASSERT_TRUE(ChildProcess::wait_for_text(root_ / "target.out", "ACTIVE", 30s)) << diagnostics();

    program_ = std::make_unique<Spawned>(std::vector<std::string>{program()}, environment(false),
                                         root_ / "program.out");
    ASSERT_TRUE(wait_for_log("GlobalShortcuts portal: shortcut bound: Ctrl+Shift+F9", 60s))
        << ChildProcess::read_text(root_ / "program.out") << diagnostics();
    EXPECT_THAT(log_text(), HasSubstr("Paste backend: wl-copy (data-control)"));
    EXPECT_THAT(log_text(), HasSubstr("+ KWin fake input"));
    std::this_thread::sleep_for(500ms);

    const std::size_t before_take = ChildProcess::read_text(root_ / "target.out").size();
    // KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_F9 held while the speech plays (KWin repeats the chord's
    // Activated meanwhile), then let go.
    ASSERT_EQ(keys({"p:29", "p:42", "p:67"}), 0) << diagnostics();
    ASSERT_TRUE(wait_for_log("Hotkey pressed", 10s)) << diagnostics();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(std::system(("paplay --device=" + std::string(std::getenv("MIRELO_RIG_SINK")) + " '" +
                           speech_.string() + "'")
                              .c_str()),
              0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(keys({"r:67", "r:42", "r:29"}), 0) << diagnostics();

    ASSERT_TRUE(ChildProcess::wait_for_text(root_ / "target.out",
                                            "TEXT " + std::string(PASTED) + "\n", 40s))
        << diagnostics();
    std::size_t posts = 0;
    for (const RecordedRequest& request : server.requests()) {
        posts += request.method == "POST" ? 1 : 0;
    }
    EXPECT_EQ(posts, 1u) << "one take for one hold";
    // From the press to the paste the field kept the focus, status window or not.
    EXPECT_THAT(ChildProcess::read_text(root_ / "target.out").substr(before_take),
                ::testing::Not(HasSubstr("FOCUS-LOST")))
        << "the field lost the focus during the take" << diagnostics();
    EXPECT_TRUE(wait_for_log("貼り付け完了", 10s)) << diagnostics();
}

// With KWin's permission checks on, a copy of the program that no registered desktop entry names
// gets no fake input: the log says so once at start and names the entry KWin wants, and each take
// only leaves its text on the clipboard, without a failed attempt, a retry or an error.
TEST_F(KdeDictationE2ETest, WithoutARegisteredEntryTheLogNamesItAndTakesOnlyFillTheClipboard) {
    if (std::getenv("MIRELO_KDE_RIG_INSTALLED") == nullptr) {
        GTEST_SKIP() << "needs KWin's permission checks (wayland_kde_permission_e2e_tests)";
    }
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};
    });
    write_settings(server.port());
    target_ =
        std::make_unique<Spawned>(std::vector<std::string>{MIRELO_PASTE_TARGET, "MireloKdeTarget"},
                                  environment(true), root_ / "target.out");
    ASSERT_TRUE(ChildProcess::wait_for_text(root_ / "target.out", "ACTIVE", 30s)) << diagnostics();
    program_ = std::make_unique<Spawned>(std::vector<std::string>{MIRELO_PROGRAM},
                                         environment(false), root_ / "program.out");
    ASSERT_TRUE(wait_for_log("Mirelo の初期化が完了しました", 60s))
        << ChildProcess::read_text(root_ / "program.out") << diagnostics();
    const std::string started = log_text();
    EXPECT_THAT(started, HasSubstr("com.mirelo.app.desktop with "
                                   "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input and Exec="));
    EXPECT_THAT(started, ::testing::Not(HasSubstr("offers no virtual keyboard")));

    for (int take = 1; take <= 2; ++take) {
        ASSERT_EQ(remote(MIRELO_PROGRAM, "--toggle"), 0) << diagnostics();
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(std::system(("paplay --device=" + std::string(std::getenv("MIRELO_RIG_SINK")) +
                               " '" + speech_.string() + "'")
                                  .c_str()),
                  0);
        ASSERT_EQ(remote(MIRELO_PROGRAM, "--toggle"), 0) << diagnostics();
        bool left = false;
        for (int i = 0; i < 400 && !left; ++i) {
            std::this_thread::sleep_for(100ms);
            const std::string log = log_text();
            std::size_t count = 0;
            for (std::size_t at = log.find("Text left on the clipboard"); at != std::string::npos;
                 at = log.find("Text left on the clipboard", at + 1)) {
                ++count;
            }
            left = count == static_cast<std::size_t>(take);
        }
        ASSERT_TRUE(left) << "take " << take << diagnostics();
    }
    const std::string log = log_text();
    EXPECT_EQ(log.find("No paste keystroke on this desktop"),
              log.rfind("No paste keystroke on this desktop"))
        << "said more than once";
    for (const char* absent : {"貼り付け失敗。1回リトライします。", "貼り付けキー送信エラー",
                               "自動貼り付け失敗", "[ERROR]"}) {
        EXPECT_THAT(log, ::testing::Not(HasSubstr(absent))) << diagnostics();
    }
    EXPECT_THAT(ChildProcess::read_text(root_ / "target.out"),
                ::testing::Not(HasSubstr("TEXT " + std::string(PASTED))));
}

}  // namespace
}  // namespace mirelo::testing
