// Asks Windows (here: Wine) what the program's tests cannot see from outside:
//   windows_probe mutex <name>        prints "held" or "free"
//   windows_probe unprotect <base64>  prints the DPAPI-protected text, or fails
//   windows_probe window <class>      prints "shown" or "absent": a visible top-level window of
//                                     that class
// Exits 0 when it could answer, 1 when not.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/dpapi.h"

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

int probe_mutex(const wchar_t* name) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mutex != nullptr) {
        CloseHandle(mutex);
        std::puts("held");
        return 0;
    }
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        std::puts("free");
        return 0;
    }
    std::printf("OpenMutexW failed: %lu\n", GetLastError());
    return 1;
}

int probe_unprotect(const wchar_t* companion) {
    try {
        std::puts(mirelo::platform::dpapi_decrypt(utf8(companion)).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::printf("cannot decrypt: %s\n", error.what());
        return 1;
    }
}

BOOL CALLBACK print_window(HWND window, LPARAM) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    std::printf("%s %s\n", utf8(name).c_str(), IsWindowVisible(window) ? "visible" : "hidden");
    return TRUE;
}

int probe_window(const wchar_t* window_class) {
    if (std::wstring(window_class) == L"*") {
        EnumWindows(print_window, 0);
        return 0;
    }
    HWND window = FindWindowW(window_class, nullptr);
    std::puts(window != nullptr && IsWindowVisible(window) ? "shown" : "absent");
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        std::puts("usage: windows_probe mutex|unprotect|window <argument>");
        return 1;
    }
    const std::wstring what = argv[1];
    if (what == L"mutex") {
        return probe_mutex(argv[2]);
    }
    if (what == L"unprotect") {
        return probe_unprotect(argv[2]);
    }
    if (what == L"window") {
        return probe_window(argv[2]);
    }
    std::puts("unknown probe");
    return 1;
}
