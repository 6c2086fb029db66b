/*
 * Lets a test program start itself again as a second process and gives tests scratch folders,
 * environment overrides and message pumping. The parent side builds a command line with
 * "--child=", starts it and turns the outcome into an exit status; in the new process
 * run_child_mode reads the same arguments and picks the behaviour. The two sides share only named
 * events, files, environment variables and exit statuses, so mode names and argument order must
 * match on both.
 */
#include "windows_test_support.h"

#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/single_instance.h"
#include "platform/windows/startup_shortcut.h"
#include "platform/windows/win_text.h"

namespace mirelo::testing {

using platform::windows::quote_command_line_argument;
using platform::windows::utf8_to_wide;
using platform::windows::wide_to_utf8;

bool running_under_wine() {
    // Wine's ntdll exports wine_get_version and the one in Windows does not, so the export's
    // presence decides.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring this_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted. Otherwise the buffer doubles, from 260 to 520 characters and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

namespace {

// The caller owns the returned process handle and must close it. Only the executable path is
// quoted here; arguments are appended as given, so a value with spaces must arrive already quoted.
PROCESS_INFORMATION start_child(const std::wstring& mode, const std::wstring& arguments) {
    std::wstring command = quote_command_line_argument(this_executable()) + L" --child=" + mode;
    if (!arguments.empty()) {
        command += L" " + arguments;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable data() instead of c_str().
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        throw std::runtime_error("cannot start the child process");
    }
    CloseHandle(process.hThread);
    process.hThread = nullptr;
    return process;
}

// Returns the child's own status, or 98 when the time ran out and the child was terminated. 97
// remains if the status cannot be read.
DWORD wait_for(HANDLE process, DWORD timeout_ms) {
    if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        // Termination is asynchronous, so this gives the process up to five seconds to be really
        // gone.
        WaitForSingleObject(process, 5000);
        return 98;
    }
    DWORD status = 97;
    GetExitCodeProcess(process, &status);
    return status;
}

// Child modes. Exit status 0: the lock was taken; 3: another instance holds it.
int hold_lock(const std::wstring& ready_event, const std::wstring& exit_event) {
    auto lock = platform::acquire_single_instance_lock();
    if (!lock) {
        return 3;
    }
    // The parent must have created both events before starting this child, because they are only
    // opened here; otherwise the status is 4.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_event.c_str());
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, exit_event.c_str());
    if (ready == nullptr || quit == nullptr) {
        return 4;
    }
    // Signalled only once the lock is held, so a parent that waits for this event can rely on it.
    // The wait below ends after a minute even if the parent never signals.
    SetEvent(ready);
    WaitForSingleObject(quit, 60000);
    return 0;
}

int try_lock() {
    // The lock is a temporary, destroyed as soon as the result is known.
    return platform::acquire_single_instance_lock() ? 0 : 3;
}

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    // For a buffer that is too small the call returns the needed size, so 4096 or more means
    // nothing usable was copied. Unset, empty and overlong values all give an empty string.
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// Stands in for powershell.exe: records its arguments (one per line, UTF-8), prints a line,
// creates the file named by MIRELO_FAKE_POWERSHELL_TOUCH and exits with
// MIRELO_FAKE_POWERSHELL_EXIT.
int fake_powershell(int argc, wchar_t** argv) {
    std::string record;
    for (int i = 1; i < argc; ++i) {
        record += wide_to_utf8(argv[i]) + "\n";
    }
    const std::wstring log = environment(L"MIRELO_FAKE_POWERSHELL_LOG");
    if (!log.empty()) {
        write_file(log, record);
    }
    const std::wstring touch = environment(L"MIRELO_FAKE_POWERSHELL_TOUCH");
    if (!touch.empty()) {
        write_file(touch, "shortcut");
    }
    std::fputs("fake powershell says no\n", stdout);
    std::fflush(stdout);
    const std::wstring status = environment(L"MIRELO_FAKE_POWERSHELL_EXIT");
    // Without the variable the status is 0; a value of "3" makes the process exit with 3.
    return status.empty() ? 0 : std::stoi(status);
}

// A top-level window titled `title` of this child process, until `stop_file` appears.
int show_window(const std::wstring& title, const std::wstring& stop_file) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MireloTestChildWindow";
    RegisterClassW(&window_class);
    HWND window =
        CreateWindowExW(0, window_class.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 50, 50,
                        300, 100, nullptr, nullptr, window_class.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    // Pumping keeps the window answering messages while the file is polled, for at most a minute.
    pump_until([&] { return file_exists(stop_file); }, std::chrono::milliseconds(60000));
    DestroyWindow(window);
    return 0;
}

}  // namespace

int run_child_mode(int argc, wchar_t** argv) {
    const std::wstring first = argv[1];
    if (first == L"-NoProfile") {
        return fake_powershell(argc, argv);
    }
    // "--child=" has 8 characters, so "--child=try-lock" leaves "try-lock". main() has already
    // checked the prefix.
    const std::wstring mode = first.substr(8);
    // Two mode arguments need argc of at least 4, as the program and the mode come first. With
    // fewer, control falls through to status 2.
    if (mode == L"hold-lock" && argc >= 4) {
        return hold_lock(argv[2], argv[3]);
    }
    if (mode == L"try-lock") {
        return try_lock();
    }
    if (mode == L"window" && argc >= 4) {
        return show_window(argv[2], argv[3]);
    }
    return 2;
}

DWORD run_child(const std::wstring& mode, const std::wstring& arguments, DWORD timeout_ms) {
    PROCESS_INFORMATION process = start_child(mode, arguments);
    const DWORD status = wait_for(process.hProcess, timeout_ms);
    CloseHandle(process.hProcess);
    return status;
}

ChildProcess::ChildProcess(const std::wstring& mode, const std::wstring& arguments)
    : process_(start_child(mode, arguments)) {}

ChildProcess::~ChildProcess() {
    if (process_.hProcess != nullptr) {
        // A zero timeout only asks whether the child has ended; one still running is terminated so
        // that it cannot outlive the test.
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 99);
        }
        CloseHandle(process_.hProcess);
    }
}

DWORD ChildProcess::wait(DWORD timeout_ms) {
    // The handle stays open until the destructor, so waiting again is possible.
    return wait_for(process_.hProcess, timeout_ms);
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    std::wstring root = base;
    if (!root.empty() && root.back() == L'\\') {
        root.pop_back();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates concurrent test programs and the shared counter separates
        // folders within one, as in "mirelo-test-1234-0". If a leftover folder has that name,
        // creation fails and the next number is tried.
        path_ = root + L"\\mirelo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter++);
        if (CreateDirectoryW(path_.c_str(), nullptr)) {
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // SHFileOperationW wants a double-NUL-terminated list.
    std::wstring from = path_ + L'\0';
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    // One NUL was appended above and c_str() supplies the second.
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

ScopedEnvironment::ScopedEnvironment(std::wstring name, const std::wstring& value)
    : name_(std::move(name)) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
    had_value_ = length > 0 && length < 32768;
    if (had_value_) {
        old_value_.assign(buffer, length);
    }
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    // Passing nullptr deletes the variable, which undoes the override when there was no earlier
    // value.
    SetEnvironmentVariableW(name_.c_str(), had_value_ ? old_value_.c_str() : nullptr);
}

bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_file(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS replaces existing content, and share mode 0 keeps others from opening the file
    // until it is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot write " + wide_to_utf8(path));
    }
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A file that cannot be opened reads the same as an empty one; use file_exists to tell
        // them apart.
        return {};
    }
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Checked once more, since the condition may have become true after the loop tested
            // it.
            return condition();
        }
        MSG message;
        // PeekMessageW does not block, so the condition is tested again after a short sleep even
        // when no messages arrive.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
    return true;
}

}  // namespace mirelo::testing
