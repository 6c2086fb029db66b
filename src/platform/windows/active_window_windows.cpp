#include <windows.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "platform/active_window.h"

namespace mirelo::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kActivationWait = 600ms;
constexpr auto kActivationPoll = 20ms;

// The shell's own surfaces take the foreground when the user clicks the notification area; a
// paste never goes there. Wine's stand-alone tray is its notification area on a bare X display.
constexpr std::array<const wchar_t*, 8> kShellSurfaces = {L"Shell_TrayWnd",
                                                          L"Shell_SecondaryTrayWnd",
                                                          L"NotifyIconOverflowWindow",
                                                          L"TopLevelWindowForOverflowXamlIsland",
                                                          L"Progman",
                                                          L"WorkerW",
                                                          L"#32768",
                                                          L"__winex11_standalone_tray"};

HWND to_window(FocusTarget target) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(target));
}

FocusTarget to_target(HWND window) {
    return static_cast<FocusTarget>(reinterpret_cast<std::uintptr_t>(window));
}

bool is_shell_surface(HWND window) {
    wchar_t name[128] = {};
    if (GetClassNameW(window, name, 128) == 0) {
        return false;
    }
    for (const wchar_t* surface : kShellSurfaces) {
        if (std::wstring(name) == surface) {
            return true;
        }
    }
    return false;
}

// A top-level window of another program that a user types into: shown, not a tool window or one
// that refuses the activation, and not the shell's.
bool is_paste_target(HWND window) {
    if (window == nullptr || !IsWindow(window) || !IsWindowVisible(window) ||
        GetAncestor(window, GA_ROOT) != window) {
        return false;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) {
        return false;  // this program's menu, status, history or settings window
    }
    const LONG_PTR extended = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if ((extended & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) != 0) {
        return false;
    }
    return !is_shell_surface(window);
}

BOOL CALLBACK find_first_target(HWND window, LPARAM found) {
    if (is_paste_target(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

bool wait_for_foreground(HWND window) {
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    while (GetForegroundWindow() != window) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kActivationPoll);
    }
    return true;
}

// Windows gives the foreground only to the process that has it or had the last input; a thread
// attached to the foreground thread's input shares that right for the moment of the call.
void request_foreground(HWND window) {
    if (SetForegroundWindow(window)) {
        return;
    }
    const DWORD foreground_thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const DWORD this_thread = GetCurrentThreadId();
    const bool attached = foreground_thread != 0 && foreground_thread != this_thread &&
                          AttachThreadInput(this_thread, foreground_thread, TRUE);
    SetForegroundWindow(window);
    BringWindowToTop(window);
    if (attached) {
        AttachThreadInput(this_thread, foreground_thread, FALSE);
    }
}

}  // namespace

// The foreground window, or, while this program's menu or window or the shell's notification
// area holds the foreground, the window the user was in before: the first other program's
// window in the z-order, which Windows keeps in the order of activation.
FocusTarget current_focus_target() {
    const HWND foreground = GetForegroundWindow();
    if (is_paste_target(foreground)) {
        return to_target(foreground);
    }
    HWND found = nullptr;
    EnumWindows(find_first_target, reinterpret_cast<LPARAM>(&found));
    return to_target(found);
}

bool activate_focus_target(FocusTarget target) {
    const HWND window = to_window(target);
    if (!IsWindow(window)) {
        throw FocusTargetLost("貼り付け先のウィンドウが閉じられました");
    }
    if (GetForegroundWindow() == window) {
        return false;
    }
    if (IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
    }
    request_foreground(window);
    if (!wait_for_foreground(window)) {
        throw FocusTargetLost("貼り付け先のウィンドウを前面にできませんでした");
    }
    return true;
}

// Ctrl+V pastes into every Windows program, the consoles of Windows 10 and later included.
std::vector<std::string> focus_target_class_names(FocusTarget) {
    return {};
}

}  // namespace mirelo::platform
