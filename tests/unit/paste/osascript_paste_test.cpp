/*
 * Exercises the paste command line and the runner that executes it. The runner tests use sh, sleep
 * and a path that does not exist in place of the real program, so each way a child can end is
 * produced on purpose. Status 0 returns quietly, another status or a signal throws
 * PasteCommandFailed, a hang throws PasteCommandTimedOut, and a program that cannot be started
 * throws a runtime_error of neither kind.
 */
#include "platform/macos/osascript_paste.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/synthetic_input.h"

namespace mirelo::platform::macos {
namespace {

using namespace std::chrono_literals;

TEST(OsascriptPaste, TheCommandLine) {
    EXPECT_EQ(
        osascript_paste_arguments(),
        (std::vector<std::string>{
            "-e", "tell application \"System Events\" to keystroke \"v\" using command down"}));
    EXPECT_EQ(OSASCRIPT_TIMEOUT, 3000ms);
}

// The runner is the same on every system, so its outcomes are checked with ordinary commands.
TEST(OsascriptPaste, StatusZeroIsSuccess) {
    EXPECT_NO_THROW(run_paste_command("sh", {"-c", "exit 0"}));
}

TEST(OsascriptPaste, AnotherStatusCarriesTheErrorOutput) {
    try {
        // The shell's printf turns \377 into byte 0xFF, which can't occur in UTF-8, so the decoded
        // output must end in U+FFFD (EF BF BD).
        run_paste_command("sh", {"-c", "printf 'System Events エラー\\377' >&2; exit 3"});
        FAIL() << "no failure";
    } catch (const PasteCommandFailed& e) {
        EXPECT_EQ(e.returncode, 3);
        EXPECT_EQ(e.error_output, "System Events エラー\xEF\xBF\xBD");  // bad byte replaced
    }
}

TEST(OsascriptPaste, ACommandEndedByASignalIsAnotherStatus) {
    try {
        run_paste_command("sh", {"-c", "printf 'gone' >&2; kill -SEGV $$"});
        FAIL() << "no failure";
    } catch (const PasteCommandFailed& e) {
        // A child killed by a signal reports the negated signal number: SIGSEGV is 11, hence -11.
        EXPECT_EQ(e.returncode, -11);
        EXPECT_EQ(e.error_output, "gone");
    }
}

TEST(OsascriptPaste, ACommandThatHangsIsEndedAtTheTimeout) {
    try {
        run_paste_command("sleep", {"30"}, 200ms);
        FAIL() << "no time-out";
    } catch (const PasteCommandTimedOut& e) {
        EXPECT_EQ(std::string(e.what()), "Command 'sleep' timed out after 0.2 seconds");
    }
}

TEST(OsascriptPaste, AMissingProgramIsAFailureToSend) {
    try {
        run_paste_command("/nonexistent/osascript", osascript_paste_arguments());
        FAIL() << "no failure";
    } catch (const PasteCommandFailed&) {
        // The two specific types are caught first; the runtime_error handler below would otherwise
        // hide a wrong classification.
        FAIL() << "reported as an exit status";
    } catch (const PasteCommandTimedOut&) {
        FAIL() << "reported as a time-out";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot start /nonexistent/osascript"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace mirelo::platform::macos
