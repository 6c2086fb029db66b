/*
 * Runs each pop-up function on a second thread, since the call blocks until its dialog is
 * answered, while the test thread finds the dialog, reads its child controls and posts the OK
 * command. The window title is the link between the two threads, so the test picks it before the
 * pop-up starts. One test body serves the information and the error pop-up, which differ here only
 * in function and expected icon.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/popups.h"
#include "platform/windows/win_text.h"
#include "windows_test_support.h"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;

struct DialogContents {
    std::wstring texts;
    HICON icon = nullptr;
};

// The enumeration finishes before EnumChildWindows returns, so the callback may write through a
// pointer to the local result.
DialogContents read_dialog(HWND dialog) {
    DialogContents contents;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            auto* out = reinterpret_cast<DialogContents*>(data);
            wchar_t text[512];
            GetWindowTextW(child, text, 512);
            out->texts += text;
            out->texts += L"\n";
            const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
            // Children without an icon answer null; the check keeps them from wiping out an icon
            // found earlier.
            if (icon != nullptr) {
                out->icon = icon;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&contents));
    return contents;
}

struct PopupCase {
    const char* name;
    void (*show)(const std::string&, const std::string&);
    LPCWSTR expected_icon;
};

void PrintTo(const PopupCase& popup, std::ostream* out) {
    *out << popup.name;
}

class MessageBoxTest : public ::testing::TestWithParam<PopupCase> {};

TEST_P(MessageBoxTest, IsFoundByItsTitleShowsTheMessageAndClosesWithOk) {
    MIRELO_REQUIRE_DESKTOP();
    const PopupCase& popup = GetParam();
    const std::string title = std::string("Mirelo テスト ") + popup.name;
    const std::string message = "Mirelo は既に起動しています。\n\n二行目";
    // The lambda refers to title and message. The future is declared after them, so its
    // destructor, which waits for the thread, runs while both still exist.
    auto shown = std::async(std::launch::async, [&] { popup.show(title, message); });

    const std::wstring wide_title = windows::utf8_to_wide(title);
    HWND dialog = nullptr;
    // "#32770" is the window class of standard dialogs.
    ASSERT_TRUE(testing::pump_until(
        [&] { return (dialog = FindWindowW(L"#32770", wide_title.c_str())) != nullptr; }, 10s))
        << "no message box titled " << title;
    EXPECT_EQ(shown.wait_for(0ms), std::future_status::timeout) << "the pop-up did not block";

    const DialogContents contents = read_dialog(dialog);
    EXPECT_NE(contents.texts.find(windows::utf8_to_wide(message)), std::wstring::npos);
    // System icons loaded with a null instance are shared, so equal handles mean the same icon.
    EXPECT_EQ(contents.icon, LoadIconW(nullptr, popup.expected_icon)) << "wrong icon";

    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(shown.wait_for(10s), std::future_status::ready) << "IDOK did not close it";
}

INSTANTIATE_TEST_SUITE_P(Popups, MessageBoxTest,
                         ::testing::Values(PopupCase{"info", show_info_popup, IDI_INFORMATION},
                                           PopupCase{"error", show_error_popup, IDI_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo::platform
