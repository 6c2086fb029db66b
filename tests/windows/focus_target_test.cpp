// The window a resend pastes into: remembered while this program's own window is in front, then
// brought back before the paste, or reported out of reach once it is gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/active_window.h"
#include "windows_test_support.h"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::pump_until;

HWND own_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MireloFocusTestOwnWindow";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"own", WS_OVERLAPPEDWINDOW, 80,
                                  80, 300, 100, nullptr, nullptr, window_class.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    return window;
}

TEST(FocusTarget, AnotherProgramsWindowIsRememberedBehindOursBroughtBackAndMissedWhenGone) {
    MIRELO_REQUIRE_DESKTOP();
    testing::TempDir dir;
    const std::wstring stop = dir.file(L"stop");
    const std::wstring title = L"MireloFocusTarget-" + std::to_wstring(GetCurrentProcessId());
    ChildProcess child(L"window", L"\"" + title + L"\" \"" + stop + L"\"");
    HWND other = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
            other = FindWindowW(nullptr, title.c_str());
            return other != nullptr && GetForegroundWindow() == other;
        },
        10s));
    EXPECT_EQ(current_focus_target(), reinterpret_cast<std::uintptr_t>(other));

    // Our window in front (the history window, the tray menu's owner): the target stays the
    // other program's window.
    HWND ours = own_window();
    SetForegroundWindow(ours);
    ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == ours; }, 5s));
    const FocusTarget remembered = current_focus_target();
    EXPECT_EQ(remembered, reinterpret_cast<std::uintptr_t>(other));

    EXPECT_TRUE(activate_focus_target(remembered));
    EXPECT_EQ(GetForegroundWindow(), other);
    EXPECT_FALSE(activate_focus_target(remembered)) << "in front already";

    // Closed before the paste: the paste must not go to whatever is in front now.
    testing::write_file(stop, "");
    ASSERT_EQ(child.wait(), 0u);
    SetForegroundWindow(ours);
    EXPECT_THROW(activate_focus_target(remembered), FocusTargetLost);
    DestroyWindow(ours);
}

}  // namespace
}  // namespace mirelo::platform
