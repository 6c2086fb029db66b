#pragma once
// Helpers shared by the tests of the Windows layer: child processes of the test program itself,
// temporary folders, environment overrides, and the desktop check for tests that need one.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace mirelo::testing {

// Whether the program runs under Wine (whose desktop needs an X display).
bool running_under_wine();

// Tests that need a desktop (windows, focus, input) skip themselves under Wine without DISPLAY.
#define MIRELO_REQUIRE_DESKTOP()                                                            \
    do {                                                                                    \
        if (::mirelo::testing::running_under_wine() && std::getenv("DISPLAY") == nullptr) { \
            GTEST_SKIP() << "Wine without DISPLAY has no desktop (run under xvfb-run)";     \
        }                                                                                   \
    } while (0)

std::wstring this_executable();

// Runs this test program with "--child=<mode>" and the arguments; its exit status.
DWORD run_child(const std::wstring& mode, const std::wstring& arguments = {},
                DWORD timeout_ms = 30000);

// A child process started with "--child=<mode>" that runs until it is told to end.
class ChildProcess {
  public:
    ChildProcess(const std::wstring& mode, const std::wstring& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Waits for the child's exit status.
    DWORD wait(DWORD timeout_ms = 30000);

  private:
    PROCESS_INFORMATION process_{};
};

// Called by main() for "--child=<mode>" and for the fake PowerShell; the exit status.
int run_child_mode(int argc, wchar_t** argv);

// A fresh folder under the temporary folder, removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

  private:
    std::wstring path_;
};

// Sets an environment variable of this process for one scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::wstring name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::wstring name_;
    std::wstring old_value_;
    bool had_value_ = false;
};

bool file_exists(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& bytes);
std::string read_file(const std::wstring& path);

// Pumps this thread's messages until the condition holds or the time is up; the condition's
// last value.
bool pump_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace mirelo::testing
