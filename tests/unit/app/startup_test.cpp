// Start-up helpers: the macOS dialog's command line, pop-ups without a display, the feedback
// sound without an application.
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/portable/popups_script.h"
#include "support/log_capture.h"

namespace mirelo::testing {
namespace {

// Checks the text that start-up code produces: AppleScript literals and dialog arguments, the
// error pop-up's fallback output, the skipped feedback sound and the message for a second start.
// The AppleScript and message tests compare returned values. The pop-up and sound tests instead
// capture a side effect, standard error or the log, so the capture has to begin before the call.
TEST(AppleScriptTest, StringLiteralsEscapeBackslashesAndQuotesOnly) {
    struct Case {
        std::string text;
        std::string literal;
    };
    // A backslash followed by a quote shows why order matters: it must give two backslashes, then
    // an escaped quote. Escaping quotes first and backslashes in a second pass would give four
    // backslashes and a bare quote that ends the literal early. Line breaks stay as they are.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\path\file)", R"("C:\\path\\file")"},
        {R"(\")", R"("\\\"")"},
        {"詳細: 失敗\n次の行", "\"詳細: 失敗\n次の行\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::applescript_string_literal(c.text), c.literal) << c.text;
    }
}

TEST(AppleScriptTest, DialogArgumentsHaveOneDefaultOkButtonAndTheStopIconForErrors) {
    // Exactly two arguments are expected, with the whole script as the second; the last parameter
    // decides whether the stop icon is added.
    EXPECT_THAT(platform::osascript_dialog_arguments("Mirelo", "既に起動しています", false),
                ::testing::ElementsAre("-e",
                                       "display dialog \"既に起動しています\" with title "
                                       "\"Mirelo\" buttons {\"OK\"} default button \"OK\""));
    EXPECT_THAT(
        platform::osascript_dialog_arguments("Mirelo - 起動エラー", R"(bad "quote" \)", true),
        ::testing::ElementsAre(
            "-e",
            "display dialog \"bad \\\"quote\\\" \\\\\" with title \"Mirelo - "
            "起動エラー\" buttons {\"OK\"} default button \"OK\" with icon stop"));
}

TEST(PopupTest, WithoutADisplayTheTextGoesToStandardError) {
    const char* display = std::getenv("DISPLAY");
    // The value is copied because unsetenv may invalidate the pointer from getenv. Afterwards that
    // pointer is only tested for null, so a variable that was not set stays unset.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    ::testing::internal::CaptureStderr();
    _show_error_popup(STARTUP_ERROR_TITLE, startup_error_message("disk \"full\""));
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (display) {
        setenv("DISPLAY", saved.c_str(), 1);
    }
    EXPECT_THAT(text, ::testing::HasSubstr("Mirelo - 起動エラー\n"));
    EXPECT_THAT(text,
                ::testing::HasSubstr("Mirelo の起動に失敗しました。\n\n詳細: disk \"full\"\n\n"
                                     "マイク設定やAPIキーを確認してください。"));
}

TEST(FeedbackSoundTest, WithoutAnApplicationTheSoundIsSkippedAndLogged) {
    LogCapture log;
    // Nothing here creates an application, so the call must return normally and leave one debug
    // record. Only the start of its message is compared, so the text after the line break is free
    // to vary.
    play_feedback_sound(1000, 80);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, spdlog::level::debug);
    EXPECT_EQ(log.records()[0].logger, "Mirelo");
    EXPECT_THAT(log.records()[0].message,
                ::testing::StartsWith("効果音の再生をスキップしました\n"));
}

}  // namespace
}  // namespace mirelo::testing

namespace mirelo {
namespace {

// The second start points at the tray icon only where the desktop shows one.
TEST(AlreadyRunningMessageTest, PointsAtTheTrayOnlyWhereThereIsOne) {
    EXPECT_EQ(already_running_message(true), ALREADY_RUNNING_MESSAGE);
    const std::string without = already_running_message(false);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(without.rfind("Mirelo は既に起動しています。", 0), 0u) << without;
    EXPECT_EQ(without.find("マイクアイコンから"), std::string::npos) << without;
    EXPECT_NE(without.find("ホットキーで音声入力できます"), std::string::npos) << without;
}

}  // namespace
}  // namespace mirelo
