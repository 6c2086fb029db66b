// main() of the Windows test programs: a child mode for tests that need a second process, or the
// GoogleTest run.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "windows_test_support.h"

int main(int argc, char** argv) {
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide != nullptr && wide_count >= 2 &&
        (std::wstring(wide[1]).rfind(L"--child=", 0) == 0 ||
         std::wstring(wide[1]) == L"-NoProfile")) {
        const int status = mirelo::testing::run_child_mode(wide_count, wide);
        LocalFree(wide);
        return status;
    }
    LocalFree(wide);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
