// The real program in a Wayland session under a headless sway: the compositor watches the right
// Alt key (the rig's bindings run "nop mirelo-ptt-down" / "nop mirelo-ptt-up"), wtype holds it
// through the virtual-keyboard protocol while speech plays into the virtual microphone, a
// loopback server answers as the speech service, and a Qt field in another process, a native
// Wayland client, receives the paste (wl-copy + Ctrl+V from the program's own virtual keyboard).
// Fields of GTK 3, GTK 4 and Qt and a foot terminal take the program's paste chord.
#include <signal.h>
#include <spawn.h>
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
#include <nlohmann/json.hpp>

#include "platform/active_window.h"
#include "platform/linux/sway_ipc.h"
#include "platform/portable/paste_chord.h"
#include "platform/wayland_session.h"
#include "support/child_process.h"
#include "support/http/loopback_http_server.h"
#include "support/x11_display.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* HEARD = "えーと、今日は晴れ。。";
constexpr const char* PASTED = "今日は晴れ。";
constexpr const char* TARGET_TITLE = "MireloWaylandTarget";
constexpr const char* OTHER_TITLE = "MireloWaylandOther";
constexpr const char* STATUS_TITLE = "Mirelo status";

// A program started with arguments, its output in a file, killed at the end of the test.
class Spawned {
  public:
    Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& output)
        : output_(output) {
        std::vector<std::string> args = argv;
        std::vector<std::string> vars = env;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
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
    ~Spawned() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // The exit status; -1 when it is still running after `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    std::string output() const { return ChildProcess::read_text(output_); }

  private:
    fs::path output_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The name of the focused window in sway's tree, or "" when no window has the focus; and whether
// a window of that name exists.
struct SwayView {
    std::string focused;
    bool has_status_window = false;
};

void walk(const nlohmann::json& node, SwayView& view) {
    if (!node.is_object()) {
        return;
    }
    const std::string name = node.value("name", std::string());
    const std::string type = node.value("type", std::string());
    if ((type == "con" || type == "floating_con") && node.value("focused", false)) {
        view.focused = name;
    }
    if (name == STATUS_TITLE) {
        view.has_status_window = true;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (node.contains(children)) {
            for (const auto& child : node[children]) {
                walk(child, view);
            }
        }
    }
}

SwayView sway_view() {
    platform::sway::IpcConnection connection;
    connection.open(std::getenv("SWAYSOCK"));
    SwayView view;
    walk(nlohmann::json::parse(connection.request(platform::sway::GET_TREE, {})), view);
    return view;
}

class SwayDictationE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("MIRELO_RIG_WAYLAND_DISPLAY");
        MIRELO_REQUIRE_ENV("MIRELO_RIG_SWAYSOCK");
        MIRELO_REQUIRE_ENV("PULSE_SERVER");
        MIRELO_REQUIRE_ENV("MIRELO_RIG_SINK");
        MIRELO_REQUIRE_ENV("DBUS_SESSION_BUS_ADDRESS");
        // The test's own helpers (wtype, the IPC reads) talk to the rig's sway.
        ::setenv("WAYLAND_DISPLAY", std::getenv("MIRELO_RIG_WAYLAND_DISPLAY"), 1);
        ::setenv("SWAYSOCK", std::getenv("MIRELO_RIG_SWAYSOCK"), 1);
        root_ = fs::path(::testing::TempDir()) / ("mirelo_sway_e2e_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home" / ".velquin");
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        speech_ = root_ / "speech.wav";
        ASSERT_EQ(std::system(("espeak-ng -v ja -w '" + speech_.string() +
                               "' 'こんにちは、今日は晴れです' >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        program_.reset();
        other_.reset();
        target_.reset();
        // A hold left by a failed step must not reach the next test.
        std::system("wtype -p Alt_R >/dev/null 2>&1");
        fs::remove_all(root_);
    }

    // A Wayland session: no DISPLAY, and the Qt platform left to the program's own choice.
    std::vector<std::string> environment(bool choose_qt_platform = true) const {
        std::vector<std::string> env = {"HOME=" + (root_ / "home").string(), "NO_AT_BRIDGE=1",
                                        "LANG=C.UTF-8",
                                        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string()};
        if (!choose_qt_platform) {
            env.push_back("QT_QPA_PLATFORM=wayland");
        }
        for (const char* name :
             {"PATH", "WAYLAND_DISPLAY", "SWAYSOCK", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS",
              "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        return env;
    }

    void write_settings(int port) {
        std::ofstream out(root_ / "home" / ".velquin" / "settings.json");
        out << R"({"groq_api_key": "gsk_e2e_rig_key", "groq_base_url": "http://127.0.0.1:)" << port
            << R"(/openai/v1", "log_level": "DEBUG"})";
    }

    std::unique_ptr<Spawned> start_field(const char* title, const std::string& out) {
        auto field = std::make_unique<Spawned>(std::vector<std::string>{MIRELO_PASTE_TARGET, title},
                                               environment(false), root_ / out);
        EXPECT_TRUE(ChildProcess::wait_for_text(root_ / out, "ACTIVE", 20s))
            << title << " did not get the focus: " << field->output();
        return field;
    }

    void start_program() {
        program_ = std::make_unique<Spawned>(std::vector<std::string>{MIRELO_PROGRAM},
                                             environment(), root_ / "program.out");
        ASSERT_TRUE(ChildProcess::wait_for_text(
            root_ / "program.out", "Mirelo は稼働中です。ホットキーで音声入力を開始してください。",
            60s))
            << program_->output();
    }

    void play_speech() {
        ASSERT_EQ(std::system(("paplay --device=" + std::string(std::getenv("MIRELO_RIG_SINK")) +
                               " '" + speech_.string() + "'")
                                  .c_str()),
                  0);
    }

    // Runs wtype with `actions` in the background (it holds keys for the time its -s give).
    std::unique_ptr<Spawned> keys(const std::vector<std::string>& actions, const std::string& out) {
        std::vector<std::string> argv = {"wtype"};
        argv.insert(argv.end(), actions.begin(), actions.end());
        return std::make_unique<Spawned>(argv, environment(), root_ / out);
    }

    int remote(const char* command) {
        Spawned second({MIRELO_PROGRAM, command}, environment(), root_ / "remote.out");
        return second.wait(20s);
    }

    std::string log_text() const {
        return ChildProcess::read_text(root_ / "home" / ".velquin" / "velquin.log");
    }
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
        return ChildProcess::wait_for_text(root_ / "home" / ".velquin" / "velquin.log", text,
                                           limit);
    }
    bool wait_for_field(const std::string& out, const std::string& text) const {
        return ChildProcess::wait_for_text(root_ / out, "TEXT " + text + "\n", 30s);
    }
    static std::size_t transcriptions(const LoopbackHttpServer& server) {
        std::size_t count = 0;
        for (const RecordedRequest& request : server.requests()) {
            count += request.method == "POST" ? 1 : 0;
        }
        return count;
    }
    std::string diagnostics() const {
        return "\n--- target:\n" + ChildProcess::read_text(root_ / "target.out") + "\n--- log:\n" +
               log_text();
    }

    fs::path root_;
    fs::path speech_;
    std::unique_ptr<Spawned> target_;
    std::unique_ptr<Spawned> other_;
    std::unique_ptr<Spawned> program_;
};

TEST_F(SwayDictationE2ETest, HoldKeyDuringHoldToggleAndFocusRestore) {
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};
    });
    write_settings(server.port());
    target_ = start_field(TARGET_TITLE, "target.out");
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(start_program());
    const std::string started = log_text();
    EXPECT_THAT(started, HasSubstr("Desktop session: wayland"));
    EXPECT_THAT(started, HasSubstr("sway IPC bindings, command line (D-Bus com.mirelo.app)"));
    EXPECT_THAT(started, HasSubstr("Paste backend: wl-copy (data-control)"));
    EXPECT_THAT(started, HasSubstr("+ virtual keyboard (zwp_virtual_keyboard_v1"));
    EXPECT_THAT(ChildProcess::read_text(root_ / "program.out"), ::testing::Not(HasSubstr("xcb")));

    // 1: a hold of the right Alt key dictates into the field; the status window shows without
    // taking the focus from it.
    {
        auto hold = keys({"-P", "Alt_R", "-s", "3500", "-p", "Alt_R"}, "hold1.out");
        ASSERT_TRUE(wait_for_log("Hotkey pressed", 5s)) << diagnostics();
        std::this_thread::sleep_for(300ms);
        ASSERT_NO_FATAL_FAILURE(play_speech());
        const SwayView during = sway_view();
        EXPECT_TRUE(during.has_status_window) << "the status window is not on screen";
        EXPECT_EQ(during.focused, TARGET_TITLE) << "the status window took the focus";
        EXPECT_EQ(hold->wait(10s), 0) << hold->output();
    }
    ASSERT_TRUE(wait_for_field("target.out", PASTED)) << diagnostics();
    EXPECT_EQ(transcriptions(server), 1u);
    EXPECT_EQ(sway_view().focused, TARGET_TITLE);

    // 2: a key pressed during the hold makes sway drop the release binding; the next press of
    // the hotkey still ends the take.
    {
        auto hold = keys({"-P", "Alt_R", "-s", "300", "-k", "Shift_L", "-s", "2800", "-p", "Alt_R"},
                         "hold2.out");
        std::this_thread::sleep_for(400ms);
        ASSERT_NO_FATAL_FAILURE(play_speech());
        EXPECT_EQ(hold->wait(10s), 0) << hold->output();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(transcriptions(server), 1u) << "the take ended without its release";
        auto tap = keys({"-P", "Alt_R", "-s", "100", "-p", "Alt_R"}, "tap.out");
        EXPECT_EQ(tap->wait(10s), 0) << tap->output();
    }
    ASSERT_TRUE(wait_for_field("target.out", std::string(PASTED) + PASTED)) << diagnostics();
    EXPECT_THAT(log_text(), HasSubstr("press while recording (its release was lost)"));
    EXPECT_EQ(transcriptions(server), 2u);

    // 3: `mirelo --toggle` twice is one take; a window that opens meanwhile takes the focus, and
    // the one focused at the start gets it back before the paste.
    ASSERT_EQ(remote("--toggle"), 0) << ChildProcess::read_text(root_ / "remote.out");
    std::this_thread::sleep_for(300ms);
    other_ = start_field(OTHER_TITLE, "other.out");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(sway_view().focused, OTHER_TITLE);
    ASSERT_NO_FATAL_FAILURE(play_speech());
    ASSERT_EQ(remote("--toggle"), 0) << ChildProcess::read_text(root_ / "remote.out");
    ASSERT_TRUE(wait_for_field("target.out", std::string(PASTED) + PASTED + PASTED))
        << diagnostics() << "\n--- other:\n"
        << other_->output();
    EXPECT_EQ(transcriptions(server), 3u);
    EXPECT_THAT(other_->output(), ::testing::Not(HasSubstr("TEXT " + std::string(PASTED))));
    EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("gsk_e2e_rig_key")));
}

// foot keeps Ctrl+V for the shell: the chord read from sway's tree for the focused foot is
// Ctrl+Shift+V, and the text it pastes reaches `cat` in the terminal.
TEST_F(SwayDictationE2ETest, TheTerminalFocusedAtThePressGetsItsOwnPasteChord) {
    if (std::system("command -v foot >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "foot is not installed";
    }
    const fs::path received = root_ / "received.txt";
    target_ =
        std::make_unique<Spawned>(std::vector<std::string>{"foot", "--app-id", "foot", "sh", "-c",
                                                           "cat > '" + received.string() + "'"},
                                  environment(), root_ / "foot.out");
    platform::FocusTarget terminal = 0;
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 200 && names != std::vector<std::string>{"foot"}; ++attempt) {
        std::this_thread::sleep_for(50ms);
        terminal = platform::current_focus_target();
        names = platform::wayland_focus_target_class_names(terminal);
    }
    ASSERT_EQ(names, std::vector<std::string>{"foot"})
        << "foot did not get the focus:\n"
        << ChildProcess::read_text(root_ / "foot.out");
    const platform::PasteChord chord = platform::paste_chord_for_window(names);
    EXPECT_EQ(chord, platform::PasteChord::ctrl_shift_v);

    const std::string text = "端末にも貼り付け";
    platform::create_wayland_clipboard()->set_text(text);
    auto keystroke = platform::create_wayland_paste_keystroke(platform::probe_wayland_globals());
    ASSERT_TRUE(keystroke->available()) << keystroke->name();
    keystroke->send_chord(chord);
    // Return ends the line, which `cat` then writes out.
    ASSERT_EQ(std::system("wtype -s 50 -k Return"), 0);
    bool arrived = false;
    for (int attempt = 0; attempt < 200 && !arrived; ++attempt) {
        std::this_thread::sleep_for(50ms);
        arrived = ChildProcess::read_text(received) == text + "\n";
    }
    EXPECT_TRUE(arrived) << "received: '" << ChildProcess::read_text(received) << "'\n"
                         << ChildProcess::read_text(root_ / "foot.out");
}

// The program's paste chord arrives in the toolkits a user pastes into: GTK 3 takes Ctrl+V only
// from a key with the standard hardware code (v = 55), GTK 4 and Qt by the symbol.
TEST_F(SwayDictationE2ETest, ThePasteChordPastesIntoGtk3Gtk4AndQtFields) {
    struct Field {
        const char* toolkit;
        const char* program;  // empty: not built here
        bool reports_keys;
    };
    const std::vector<Field> fields = {
#ifdef MIRELO_GTK3_PASTE_TARGET
        {"GTK 3", MIRELO_GTK3_PASTE_TARGET, true},
#else
        {"GTK 3", "", true},
#endif
#ifdef MIRELO_GTK4_PASTE_TARGET
        {"GTK 4", MIRELO_GTK4_PASTE_TARGET, true},
#else
        {"GTK 4", "", true},
#endif
        {"Qt 6", MIRELO_PASTE_TARGET, false},
    };
    auto keystroke = platform::create_wayland_paste_keystroke(platform::probe_wayland_globals());
    ASSERT_TRUE(keystroke->available()) << keystroke->name();
    EXPECT_THAT(keystroke->name(), HasSubstr("zwp_virtual_keyboard_v1"));
    int round = 0;
    for (const Field& field : fields) {
        SCOPED_TRACE(field.toolkit);
        if (std::string(field.program).empty()) {
            ADD_FAILURE() << field.toolkit << " field not built (its -dev package is missing)";
            continue;
        }
        const std::string out = "field" + std::to_string(++round) + ".out";
        std::vector<std::string> env = environment(false);
        env.insert(env.end(), {"GDK_BACKEND=wayland", "GSK_RENDERER=cairo"});
        auto target = std::make_unique<Spawned>(
            std::vector<std::string>{field.program, TARGET_TITLE}, env, root_ / out);
        // GTK 3 reports the focus only once the seat has a keyboard, which the headless seat
        // gets with the program's first chord: sway's tree tells.
        bool focused = false;
        for (int i = 0; i < 200 && !focused; ++i) {
            std::this_thread::sleep_for(100ms);
            focused = sway_view().focused == TARGET_TITLE;
        }
        ASSERT_TRUE(focused) << field.toolkit << " did not get the focus: " << target->output();
        const std::string text = std::string("貼り付け先 ") + field.toolkit;
        platform::create_wayland_clipboard()->set_text(text);
        keystroke->send_chord(platform::PasteChord::ctrl_v);
        EXPECT_TRUE(wait_for_field(out, text)) << target->output();
        if (field.reports_keys) {
            EXPECT_THAT(target->output(), HasSubstr("KEY v 55\n")) << "not the standard keycode";
        }
    }
}

TEST_F(SwayDictationE2ETest, CommandLineWithoutARunningInstanceSaysSoAndFails) {
    Spawned second({MIRELO_PROGRAM, "--toggle"}, environment(), root_ / "remote.out");
    EXPECT_EQ(second.wait(20s), 1);
    EXPECT_THAT(second.output(), HasSubstr("Mirelo は起動していません"));
}

}  // namespace
}  // namespace mirelo::testing
