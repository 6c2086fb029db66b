// A paste target for the program's tests under Wine: a top-level window holding one EDIT
// control with the keyboard focus. It prints, one line each, in UTF-8:
//   READY <window handle>   once the window is shown and focused,
//   FOCUSED <yes|no>        after it brought itself to the foreground, asked by the file named
//                           by its argument with ".focus" added (whether it is the foreground),
//   ACTIVE, INACTIVE <class>  when the window gains or loses the activation (to a window of
//                           that class),
//   TEXT <text>             whenever the field's text changes,
//   FINAL <text>            on exit (when the file named by its argument appears, or after 120 s).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

HWND g_edit = nullptr;
std::wstring g_stop_file;
std::wstring g_focus_file;
bool g_focus_done = false;
constexpr UINT_PTR kPollTimer = 1;
constexpr int kLifetimeTicks = 120 * 10;
int g_ticks = 0;

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring field_text() {
    const int length = GetWindowTextLengthW(g_edit);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(g_edit, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(lparam) == g_edit && HIWORD(wparam) == EN_CHANGE) {
                say("TEXT " + utf8(field_text()));
            }
            return 0;
        case WM_TIMER:
            ++g_ticks;
            if (!g_focus_done && !g_focus_file.empty() &&
                GetFileAttributesW(g_focus_file.c_str()) != INVALID_FILE_ATTRIBUTES) {
                g_focus_done = true;
                SetForegroundWindow(window);
                SetFocus(g_edit);
                say(std::string("FOCUSED ") + (GetForegroundWindow() == window ? "yes" : "no"));
            }
            if (g_ticks >= kLifetimeTicks ||
                (!g_stop_file.empty() &&
                 GetFileAttributesW(g_stop_file.c_str()) != INVALID_FILE_ATTRIBUTES)) {
                DestroyWindow(window);
            }
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE) {
                // Names the class of the window that took the activation, when it is known.
                wchar_t name[128] = {};
                if (lparam != 0) {
                    GetClassNameW(reinterpret_cast<HWND>(lparam), name, 128);
                }
                say("INACTIVE " + utf8(name));
            } else {
                say("ACTIVE");
            }
            return DefWindowProcW(window, message, wparam, lparam);
        case WM_SETFOCUS:
            SetFocus(g_edit);
            return 0;
        case WM_DESTROY:
            say("FINAL " + utf8(field_text()));
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv != nullptr && argc > 1) {
        g_stop_file = argv[1];
        g_focus_file = g_stop_file + L".focus";
    }
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"MireloPasteTarget";
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&window_class);
    HWND window =
        CreateWindowExW(0, L"MireloPasteTarget", L"MireloPasteTarget", WS_OVERLAPPEDWINDOW, 100,
                        100, 480, 120, nullptr, nullptr, instance, nullptr);
    g_edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                             10, 10, 440, 30, window, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(g_edit);
    SetTimer(window, kPollTimer, 100, nullptr);
    say("READY " + std::to_string(reinterpret_cast<std::uintptr_t>(window)));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
