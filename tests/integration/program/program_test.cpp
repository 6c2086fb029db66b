// The real program, started as a user would start it, each test with a home directory of its own.
// When the tests run as root the program runs under a user id of its own too, and each test gives
// it a runtime directory of its own, so its guard meets neither a real instance nor another test.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/x11_display.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the built program as a child process and judges it from outside, by exit status, console
// output and the files it leaves. start() gives the child an environment built from scratch and an
// output file under the test's private root. This start line marks that startup got far enough:
// start_first_instance() waits for it in the log before a test signals the program, starts another
// copy or reads its files. Processes of one test share a runtime directory and thus the instance
// lock, which is how a second copy meets the first.
constexpr const char* STARTING = "Mirelo を起動しています...";

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) /
                ("mirelo_program_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        if (::getuid() == 0) {
            uid_ = static_cast<uid_t>(40000 + ::getpid() % 20000);
            for (const char* dir : {"", "home", "runtime"}) {
                ASSERT_EQ(::chown((root_ / dir).c_str(), *uid_, *uid_), 0);
            }
        }
    }
    void TearDown() override {
        // A test may have left the settings folder read-only.
        std::error_code ignored;
        fs::permissions(root_ / "home" / ".velquin", fs::perms::owner_all, fs::perm_options::add,
                        ignored);
        fs::remove_all(root_);
    }

    // The program's environment: a private home, no display unless asked for, and the sanitizer
    // settings of the test run.
    std::vector<std::string> environment(const fs::path& home, const std::string& qpa,
                                         bool with_display,
                                         const std::vector<std::string>& extra = {}) const {
        // Nothing is inherited but what is copied below, so a DISPLAY or WAYLAND_DISPLAY of the
        // developer's session cannot change a result.
        std::vector<std::string> env = {"HOME=" + home.string(),
                                        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
                                        "NO_AT_BRIDGE=1", "LANG=C.UTF-8"};
        env.insert(env.end(), extra.begin(), extra.end());
        // An empty value leaves the variable out instead of setting it to nothing, so the program
        // has to choose its platform by itself.
        if (!qpa.empty()) {
            env.push_back("QT_QPA_PLATFORM=" + qpa);
        }
        for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        if (with_display) {
            // If the test run has no DISPLAY, asking for one adds nothing and reports nothing; a
            // test that depends on it has to check beforehand.
            if (const char* display = std::getenv("DISPLAY")) {
                env.push_back(std::string("DISPLAY=") + display);
            }
        }
        return env;
    }

    // The name becomes the output file, root_/name.out, so processes that live at the same time
    // need different names. By default the program runs offscreen and without a display.
    std::unique_ptr<ChildProcess> start(const std::string& name, const fs::path& home,
                                        const std::string& qpa = "offscreen",
                                        bool with_display = false,
                                        const std::vector<std::string>& extra = {},
                                        const std::vector<std::string>& arguments = {}) {
        return std::make_unique<ChildProcess>(MIRELO_PROGRAM,
                                              environment(home, qpa, with_display, extra),
                                              root_ / (name + ".out"), uid_, arguments);
    }

    // A file of the program's user, as an earlier run or the user would have left it.
    void write_users_file(const fs::path& file, const std::string& text) const {
        // The inner block closes the stream, so the text is written out before the file changes
        // hands. A failed ASSERT here leaves only this helper, and the calling test goes on.
        fs::create_directories(file.parent_path());
        { std::ofstream(file, std::ios::binary) << text; }
        // Directory and file both need the new owner: the program also creates its log beside the
        // settings, which it could not do in a directory of root's.
        if (uid_) {
            ASSERT_EQ(::chown(file.parent_path().c_str(), *uid_, *uid_), 0);
            ASSERT_EQ(::chown(file.c_str(), *uid_, *uid_), 0);
        }
    }

    // The mask drops the file type bits, so the result compares directly with values such as 0600.
    // If stat fails, the zeroed struct gives 0 and the failure is recorded.
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }

    fs::path log_file() const { return root_ / "home" / ".velquin" / "velquin.log"; }

    // Starts the first instance and waits until it is up.
    std::unique_ptr<ChildProcess> start_first_instance() {
        auto first = start("first", root_ / "home");
        const fs::path log = root_ / "home" / ".velquin" / "velquin.log";
        // EXPECT is used because ASSERT needs a function that returns void. On failure the caller
        // still gets the process, and the message carries its output.
        EXPECT_TRUE(ChildProcess::wait_for_text(log, STARTING, 60s)) << first->output();
        // Catches a program that logged its start line and then ended.
        EXPECT_TRUE(first->running());
        return first;
    }

    fs::path root_;
    // Set only when the tests run as root. Empty means that files keep the owner they were made
    // with.
    std::optional<uid_t> uid_;
};

TEST_F(ProgramTest, StartsLogsToFileAndConsoleAndEndsWithCtrlC) {
    auto first = start_first_instance();
    const std::string log = ChildProcess::read_text(root_ / "home" / ".velquin" / "velquin.log");
    // Prefix, rule and line break are matched together, so the rule must be exactly fifty signs
    // long.
    EXPECT_THAT(log, HasSubstr("[INFO] Mirelo: " + std::string(50, '=') + "\n"));
    EXPECT_THAT(log, HasSubstr(std::string("[INFO] Mirelo: ") + STARTING));
    EXPECT_TRUE(fs::exists(root_ / "home" / ".velquin" / "settings.json"));
    EXPECT_THAT(first->output(), HasSubstr(STARTING));
    // Lines logged before the log file existed reached the console.
    EXPECT_THAT(
        first->output(),
        HasSubstr("[INFO] settings_manager: Settings file not found. Creating with defaults"));

    first->signal(SIGINT);
    // Status 0 shows that the program handled the signal: the default action of SIGINT would end
    // it by the signal, without an exit status of its own.
    EXPECT_EQ(first->wait_for_exit(20s), 0);
    EXPECT_THAT(first->output(), HasSubstr("\nMirelo を終了します。\n"));
}

TEST_F(ProgramTest, ASecondInstanceSaysSoAndExitsZeroWhileTheFirstRuns) {
    auto first = start_first_instance();
    // Without a display the notice goes to the console.
    auto second = start("second", root_ / "home", "", false);
    EXPECT_EQ(second->wait_for_exit(30s), 0) << second->output();
    EXPECT_THAT(second->output(), HasSubstr("Mirelo は既に起動しています。"));
    // Each process has its own output file, so the first copy's start line cannot turn up here.
    EXPECT_THAT(second->output(), ::testing::Not(HasSubstr(STARTING)));
    EXPECT_TRUE(first->running());
}

// A mistyped command line (a desktop binding, a script) is refused with the usage and status 2,
// while the first instance runs as well as without one: it neither starts the program nor shows
// the "already running" notice, on the console or on the display.
TEST_F(ProgramTest, UnknownOrExtraArgumentsPrintTheUsageAndExitTwo) {
    const std::vector<std::vector<std::string>> lines = {
        {"--bogus"}, {"--ptt-down", "--ptt-up"}, {"--toggle", "extra"}, {"extra"}};
    for (const bool first_runs : {false, true}) {
        std::unique_ptr<ChildProcess> first;
        if (first_runs) {
            first = start_first_instance();
        }
        for (const auto& arguments : lines) {
            SCOPED_TRACE(::testing::PrintToString(arguments) + (first_runs ? " beside" : " alone"));
            auto program = start("refused", root_ / "home-refused", "xcb", true, {}, arguments);
            EXPECT_EQ(program->wait_for_exit(30s), 2) << program->output();
            const std::string output = program->output();
            EXPECT_EQ(output.rfind("mirelo: ", 0), 0u) << output;
            EXPECT_THAT(output, HasSubstr("\n\nUsage: mirelo [OPTION]\n"));
            EXPECT_THAT(output, ::testing::Not(HasSubstr("既に起動しています")));
            EXPECT_FALSE(fs::exists(root_ / "home-refused" / ".velquin"));
        }
        if (first) {
            EXPECT_TRUE(first->running());
        }
    }
}

TEST_F(ProgramTest, TheSecondInstanceShowsARealPopupOnTheDisplay) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    auto first = start_first_instance();
    // Only the second copy gets the real display. The first one stays offscreen, so it has no
    // window that the title search could find by mistake.
    auto second = start("second", root_ / "home", "xcb", true);
    // The box is the visible top-level titled "Mirelo"; focus it and press its default button.
    const std::string focus_and_confirm =
        "w=$(timeout 30 xdotool search --sync --onlyvisible --name '^Mirelo$' | head -n1) && "
        "xdotool windowfocus --sync \"$w\" && xdotool key Return";
    // The chain stops at the first command that fails, so status 0 means that Return was sent
    // after the focus step succeeded.
    EXPECT_EQ(std::system(focus_and_confirm.c_str()), 0);
    EXPECT_EQ(second->wait_for_exit(30s), 0) << second->output();
    EXPECT_TRUE(first->running());
}

TEST_F(ProgramTest, AHomeWhereTheSettingsDirectoryCannotBeMadeFailsWithStatusOne) {
    const fs::path not_a_directory = root_ / "home-file";
    { std::ofstream(not_a_directory) << "a file, not a directory"; }
    // HOME names a regular file, so no directory can be made beneath it. Unlike missing
    // permissions, this stops root too.
    auto program = start("failing", not_a_directory);
    EXPECT_EQ(program->wait_for_exit(60s), 1) << program->output();
    const std::string output = program->output();
    EXPECT_THAT(output, HasSubstr("[ERROR] root: 起動エラー: "));
    // Without a display the error pop-up's text goes to the console.
    EXPECT_THAT(output, HasSubstr("Mirelo - 起動エラー\nMirelo の起動に失敗しました。\n\n詳細: "));
}

struct InformationCase {
    std::vector<std::string> arguments;
    std::string output;  // the whole standard output, or its start for the help
    bool whole;
};

// Used both with and without another instance running. The last row puts a Qt option and its value
// before --help, so the option must be found in later places too, not only as the first argument.
const std::vector<InformationCase>& information_cases() {
    static const std::vector<InformationCase> cases = {
        {{"--version"}, "mirelo " MIRELO_VERSION "\n", true},
        {{"-v"}, "mirelo " MIRELO_VERSION "\n", true},
        {{"--help"}, "Usage: mirelo [OPTION]\n", false},
        {{"-h"}, "Usage: mirelo [OPTION]\n", false},
        {{"-platform", "offscreen", "--help"}, "Usage: mirelo [OPTION]\n", false},
    };
    return cases;
}

// Nothing starts: no settings directory, no log, no display needed.
TEST_F(ProgramTest, HelpAndVersionPrintAndExitZeroWithoutStarting) {
    for (const auto& c : information_cases()) {
        SCOPED_TRACE(c.arguments.back());
        // No platform and no display are given, so a run that went on to the normal start would
        // end with status 1 instead of printing.
        auto program = start("information", root_ / "home", "", false, {}, c.arguments);
        EXPECT_EQ(program->wait_for_exit(30s), 0) << program->output();
        const std::string output = program->output();
        if (c.whole) {
            EXPECT_EQ(output, c.output);
        } else {
            // rfind with position 0 tries a match only at the very start, so this means "begins
            // with". The rest of the help may change as long as it mentions --version.
            EXPECT_EQ(output.rfind(c.output, 0), 0u) << output;
            EXPECT_THAT(output, HasSubstr("--version"));
        }
        EXPECT_FALSE(fs::exists(root_ / "home" / ".velquin"));
    }
}

// Taking the single-instance lock would have answered "already running" instead.
TEST_F(ProgramTest, HelpAndVersionAnswerWhileAnotherInstanceRuns) {
    auto first = start_first_instance();
    for (const auto& c : information_cases()) {
        SCOPED_TRACE(c.arguments.back());
        auto program = start("information", root_ / "home", "", false, {}, c.arguments);
        EXPECT_EQ(program->wait_for_exit(30s), 0) << program->output();
        EXPECT_EQ(program->output().rfind(c.output, 0), 0u) << program->output();
        EXPECT_THAT(program->output(), ::testing::Not(HasSubstr("既に起動しています")));
    }
    EXPECT_TRUE(first->running());
}

// Other arguments stay Qt's, as before: the program starts.
TEST_F(ProgramTest, AnArgumentAfterADoubleDashIsNotAnOption) {
    // The double dash ends the options, so the --help behind it must not print the usage text; the
    // start line in the log shows a normal start.
    auto program = start("double-dash", root_ / "home", "offscreen", false, {}, {"--", "--help"});
    const fs::path log = root_ / "home" / ".velquin" / "velquin.log";
    EXPECT_TRUE(ChildProcess::wait_for_text(log, STARTING, 60s)) << program->output();
    // The program keeps running until it is told to end, so the test has to stop it.
    program->signal(SIGINT);
    EXPECT_EQ(program->wait_for_exit(20s), 0);
}

TEST_F(ProgramTest, TheGuardLivesInTheRuntimeDirectoryAndTheFilesAreTheUsersAlone) {
    // Returns only after the start line is in the log; by then the lock, the log and the settings
    // file must exist, and their modes can be read.
    auto first = start_first_instance();
    EXPECT_FALSE(ChildProcess::read_text(root_ / "runtime" / "mirelo.lock").empty());
    EXPECT_EQ(mode_of(root_ / "runtime" / "mirelo.lock"), 0600u);
    // The log holds every dictated text.
    EXPECT_EQ(mode_of(root_ / "home" / ".velquin"), 0700u);
    EXPECT_EQ(mode_of(log_file()), 0600u);
    EXPECT_EQ(mode_of(root_ / "home" / ".velquin" / "settings.json"), 0600u);
}

// Left by an older run under the umask, or copied in by hand: the start takes other users'
// access away and says what it changed.
TEST_F(ProgramTest, AFolderAndFilesLeftOpenToOthersAreRestrictedAtStartAndLogged) {
    const fs::path dir = root_ / "home" / ".velquin";
    write_users_file(dir / "settings.json", R"({"hotkey": "Key.f5"})");
    write_users_file(dir / "history.jsonl", "");
    for (const auto& [path, mode] : {std::pair{dir, 0755}, std::pair{dir / "settings.json", 0644},
                                     std::pair{dir / "history.jsonl", 0644}}) {
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    }
    auto first = start_first_instance();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
    EXPECT_EQ(mode_of(dir / "history.jsonl"), 0600u);
    const std::string log = ChildProcess::read_text(log_file());
    EXPECT_THAT(log, HasSubstr("[WARNING] Mirelo: Restricted " + dir.string() +
                               " to its owner (mode 0700, was 0755)\n"));
    EXPECT_THAT(log, HasSubstr("[WARNING] Mirelo: Restricted " + (dir / "settings.json").string() +
                               " to its owner (mode 0600, was 0644)\n"));
}

// A folder the user may read but not write (made read-only, or on a read-only medium): the
// settings in it are used, the log goes to the console alone, and one line says why.
TEST_F(ProgramTest, AReadOnlySettingsFolderStartsWithConsoleLoggingAndSaysWhyOnce) {
    const fs::path dir = root_ / "home" / ".velquin";
    write_users_file(dir / "settings.json", R"({"hotkey": "Key.f5"})");
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    auto program = start("read-only", root_ / "home");
    const fs::path output = root_ / "read-only.out";
    ASSERT_TRUE(ChildProcess::wait_for_text(output, "Mirelo は稼働中です", 60s))
        << program->output();
    EXPECT_TRUE(program->running());
    const std::string console = program->output();
    EXPECT_THAT(console, HasSubstr("[INFO] Mirelo: ホットキー: Key.f5\n"));
    const std::string why = "[WARNING] Mirelo: cannot open the log file " + log_file().string() +
                            ": Permission denied; this run logs to the console only\n";
    ASSERT_THAT(console, HasSubstr(why));
    EXPECT_EQ(console.find(why), console.rfind(why));
    EXPECT_THAT(console, ::testing::Not(HasSubstr("起動エラー")));
    EXPECT_FALSE(fs::exists(log_file()));

    program->signal(SIGINT);
    EXPECT_EQ(program->wait_for_exit(20s), 0);
}

TEST_F(ProgramTest, AGuardThatCannotBeOpenedIsAStartupErrorNotARunningCopy) {
    // Planted where the guard would be: a link to a file of someone else's choosing.
    const fs::path victim = root_ / "victim.txt";
    { std::ofstream(victim) << "precious"; }
    // Has to be in place before the program starts, because the lock is taken during startup.
    fs::create_symlink(victim, root_ / "runtime" / "mirelo.lock");
    auto program = start("planted", root_ / "home");
    // Status 0 is how a second copy ends, so a link mistaken for a held lock would show here as
    // well as in the text.
    EXPECT_EQ(program->wait_for_exit(60s), 1) << program->output();
    const std::string output = program->output();
    // The match stops after the colon, where the system's own reason begins.
    EXPECT_THAT(output, HasSubstr("[ERROR] root: 起動エラー: cannot open the lock file " +
                                  (root_ / "runtime" / "mirelo.lock").string() + ": "));
    EXPECT_THAT(output, HasSubstr("Mirelo - 起動エラー\n"));
    EXPECT_THAT(output, ::testing::Not(HasSubstr("既に起動しています")));
    EXPECT_EQ(ChildProcess::read_text(victim), "precious");
}

TEST_F(ProgramTest, WithoutAUsableDisplayTheStartFailsWithItsReasonAndStatusOne) {
    struct Case {
        const char* name;
        std::string qpa;
        std::vector<std::string> extra;
        std::string reason;
    };
    // DISPLAY is passed through extra because with_display would bring in the rig's working
    // server. The Wayland reason stops before the bracketed path, which depends on the test's
    // runtime directory.
    const Case cases[] = {
        {"no display variable at all",
         "",
         {},
         "no usable display: WAYLAND_DISPLAY is not set; DISPLAY is not set"},
        {"an X display that does not answer",
         "xcb",
         {"DISPLAY=:31999"},
         "no usable display: the X display \":31999\" cannot be opened"},
        {"a Wayland socket that does not exist",
         "wayland",
         {"WAYLAND_DISPLAY=wayland-gone"},
         "no usable display: the Wayland display \"wayland-gone\" does not exist"},
    };
    // Numbers the output files no-display-0.out to no-display-2.out, so each row reads only its
    // own output.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto program =
            start("no-display-" + std::to_string(run++), root_ / "home", c.qpa, false, c.extra);
        EXPECT_EQ(program->wait_for_exit(60s), 1) << program->output();
        const std::string output = program->output();
        // The same reason must appear twice: in the logged error and in the pop-up's text, which
        // goes to the console here.
        EXPECT_THAT(output, HasSubstr("[ERROR] root: 起動エラー: " + c.reason));
        EXPECT_THAT(
            output,
            HasSubstr("Mirelo - 起動エラー\nMirelo の起動に失敗しました。\n\n詳細: " + c.reason));
    }
}

TEST_F(ProgramTest, AnUnreadableSettingsFileIsExplainedInTheLogFileToo) {
    // The comma before the closing brace makes this invalid JSON.
    write_users_file(root_ / "home" / ".velquin" / "settings.json", "{\"hotkey\": \"Key.alt_r\",}");
    // Also shows that a broken settings file does not keep the program from starting.
    auto first = start_first_instance();
    // Logged while the settings loaded, before the log file existed.
    EXPECT_THAT(ChildProcess::read_text(log_file()),
                HasSubstr("[ERROR] settings_manager: Failed to load settings file: "));
}

TEST_F(ProgramTest, AHugeSettingValueCostsTheLogOnlyBoundedLines) {
    // Valid JSON this time: a single value of 1 MiB.
    write_users_file(root_ / "home" / ".velquin" / "settings.json",
                     "{\"hotkey\": \"" + std::string(1024 * 1024, 'k') + "\"}");
    auto first = start_first_instance();
    // The size is measured only once this message is in the log, so what was logged up to that
    // point counts.
    ASSERT_TRUE(ChildProcess::wait_for_text(log_file(), "Mirelo は稼働中です", 60s))
        << first->output();
    // The limit of 256 KiB is a quarter of the value's length, so logging the value in full even
    // once would exceed it.
    EXPECT_LT(fs::file_size(log_file()), 256u * 1024u);
}

}  // namespace
}  // namespace mirelo::testing
