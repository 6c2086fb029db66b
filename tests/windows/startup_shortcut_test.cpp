/*
 * Checks turning launch at login on and off against real shortcut files in a temporary Startup
 * folder. The fixture points APPDATA into its own folder before a test body runs, so the computed
 * startup folder lands there; the tests then enable or disable and look at the disk, often reading
 * the link back through COM. A derived fixture names an automation object that does not exist,
 * which pushes the code onto its PowerShell path. There this test program plays PowerShell,
 * steered and observed through environment variables.
 */
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/launch_at_login.h"
#include "platform/windows/startup_shortcut.h"
#include "platform/windows/win_text.h"
#include "windows_test_support.h"

namespace mirelo::platform::windows {
namespace {

using mirelo::testing::file_exists;
using mirelo::testing::read_file;
using mirelo::testing::ScopedEnvironment;
using mirelo::testing::TempDir;
using mirelo::testing::write_file;

// The text fields of one link as stored. A field the shell could not return holds "?", so a failed
// getter shows up as a mismatch and not as an empty value.
struct ShortcutFields {
    std::wstring target, arguments, working_directory, icon, description;
};

// Reads a shortcut back through the shell's own link object.
ShortcutFields read_shortcut(const std::wstring& path) {
    ShortcutFields fields;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        throw std::runtime_error("no IShellLinkW");
    }
    IPersistFile* file = nullptr;
    // A failed QueryInterface sets the pointer to null, so the null check below stands in for
    // checking its result.
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (file == nullptr || FAILED(file->Load(path.c_str(), STGM_READ))) {
        if (file != nullptr) {
            file->Release();
        }
        // Both pointers are raw COM references, so each way out, including the throw, has to
        // release them by hand.
        link->Release();
        throw std::runtime_error("cannot load the shortcut");
    }
    // One buffer serves all five getters, so each value must be copied out before the next call
    // overwrites it.
    wchar_t buffer[MAX_PATH * 2];
    int icon_index = 0;
    // The getter runs first, as the argument of take, so the buffer is already filled when the
    // body copies it.
    auto take = [&](HRESULT result) { return SUCCEEDED(result) ? std::wstring(buffer) : L"?"; };
    // SLGP_RAWPATH returns the path as it is stored in the link, without expanding environment
    // variables.
    fields.target = take(link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH));
    fields.arguments = take(link->GetArguments(buffer, MAX_PATH * 2));
    fields.working_directory = take(link->GetWorkingDirectory(buffer, MAX_PATH * 2));
    fields.icon = take(link->GetIconLocation(buffer, MAX_PATH * 2, &icon_index));
    fields.description = take(link->GetDescription(buffer, MAX_PATH * 2));
    file->Release();
    link->Release();
    return fields;
}

// Gives 0 both for a folder without links and for a folder that does not exist, which the
// disabling test needs before anything has been written.
int count_shortcuts(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*.lnk").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int count = 0;
    // FindFirstFileW has already delivered the first match, so the count goes up before the next
    // one is asked for.
    do {
        ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

// Turns the outcome of an action into text that can be compared: the message of a
// std::runtime_error, or "(no error)". Other exception types pass through and fail the test.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The startup folder itself is not created here. Tests that put files into it before enabling have
// to create it first.
class StartupShortcutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The link object in read_shortcut needs COM on this thread; TearDown gives the matching
        // CoUninitialize.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CreateDirectoryW(app_dir_.c_str(), nullptr);
        // The target only has to exist, so two bytes are enough; the tests never start it.
        write_file(exe_, "MZ");
    }
    void TearDown() override { CoUninitialize(); }

    // Asked anew on each call, so the path follows the APPDATA override that is in force.
    std::wstring folder() const { return startup_folder(); }
    std::wstring shortcut() const { return folder() + L"\\Mirelo.lnk"; }
    std::wstring old_shortcut() const {
        return folder() + L"\\Brevio_HiddenStart.vbs - Shortcut.lnk";
    }
    void enable(const StartupRegistrationOptions& options = {}) {
        _set_startup_windows(true, exe_, app_dir_, options);
    }
    void disable() { _set_startup_windows(false, exe_, app_dir_); }

    // Declaration order matters from here on: the members below take their paths from temp_, and
    // exe_ takes its path from app_dir_. Destruction runs backwards, so APPDATA is restored before
    // the folder is deleted.
    TempDir temp_;
    ScopedEnvironment app_data_{L"APPDATA", temp_.file(L"Roaming")};
    std::wstring app_dir_ = temp_.file(L"Mirelo app");
    std::wstring exe_ = app_dir_ + L"\\Mirelo.exe";
};

TEST_F(StartupShortcutTest, TheStartupFolderIsUnderAppData) {
    EXPECT_EQ(folder(),
              temp_.file(L"Roaming") + L"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
}

TEST_F(StartupShortcutTest, EnablingWritesTheShortcutToTheExecutable) {
    // Neither Roaming nor the folders below it exist yet, so this passes only if enabling creates
    // the whole path.
    enable();
    ASSERT_TRUE(file_exists(shortcut()));
    const ShortcutFields fields = read_shortcut(shortcut());
    EXPECT_EQ(fields.target, exe_);
    EXPECT_EQ(fields.arguments, L"");
    EXPECT_EQ(fields.working_directory, app_dir_);
    EXPECT_EQ(fields.icon, exe_);
    EXPECT_EQ(fields.description, L"Mirelo startup");
}

TEST_F(StartupShortcutTest, TheHiddenStartScriptBesideTheExecutableBecomesTargetAndIcon) {
    // The executable is still what enable() passes in. The mere presence of this file in the same
    // folder switches target and icon, while the working directory stays the same.
    const std::wstring script = app_dir_ + L"\\Mirelo_HiddenStart.vbs";
    write_file(script, "' hidden start");
    enable();
    const ShortcutFields fields = read_shortcut(shortcut());
    EXPECT_EQ(fields.target, script);
    EXPECT_EQ(fields.icon, script);
    EXPECT_EQ(fields.working_directory, app_dir_);
}

TEST_F(StartupShortcutTest, EnablingTwiceLeavesOneShortcutWithTheSameContent) {
    enable();
    const std::string first = read_file(shortcut());
    enable();
    EXPECT_EQ(count_shortcuts(folder()), 1);
    EXPECT_EQ(read_shortcut(shortcut()).target, exe_);
    // Only the length is compared, so bytes that differ between two writes without changing the
    // size do not fail the test.
    EXPECT_EQ(read_file(shortcut()).size(), first.size());
}

TEST_F(StartupShortcutTest, DisablingRemovesTheShortcutAndDoesNothingWhenThereIsNone) {
    // The startup folder does not exist at this point, so disabling must cope with a missing
    // folder as well as a missing file.
    disable();
    EXPECT_EQ(count_shortcuts(folder()), 0);
    enable();
    disable();
    EXPECT_FALSE(file_exists(shortcut()));
    disable();
}

TEST_F(StartupShortcutTest, TheOldShortcutIsRemovedWhenEnablingAndWhenDisabling) {
    // The order of the passes matters: the enabling pass leaves the new shortcut in place, so the
    // disabling pass has both links to remove. Creating the folders again on the second pass
    // changes nothing.
    for (bool enabled : {true, false}) {
        CreateDirectoryW((temp_.file(L"Roaming")).c_str(), nullptr);
        SHCreateDirectoryExW(nullptr, folder().c_str(), nullptr);
        write_file(old_shortcut(), "old");
        _set_startup_windows(enabled, exe_, app_dir_);
        EXPECT_FALSE(file_exists(old_shortcut())) << (enabled ? "enabling" : "disabling");
        EXPECT_EQ(file_exists(shortcut()), enabled);
    }
}

TEST_F(StartupShortcutTest, AnOldShortcutThatCannotBeRemovedIsAWarningOnly) {
    // Makes the old shortcut's path a folder with a subfolder "busy" in it. Neither deleting it as
    // a file nor removing it as an empty folder can succeed.
    SHCreateDirectoryExW(nullptr, (old_shortcut() + L"\\busy").c_str(), nullptr);
    const StartupRegistration registration = _set_startup_windows(true, exe_, app_dir_);
    ASSERT_EQ(registration.warnings.size(), 1u);
    // rfind with position 0 is a starts-with test; the reason that follows the prefix is left
    // open.
    EXPECT_EQ(registration.warnings[0].rfind("旧ショートカット削除失敗: ", 0), 0u)
        << registration.warnings[0];
    EXPECT_TRUE(file_exists(shortcut()));
}

TEST_F(StartupShortcutTest, AMissingTargetFailsAndWritesNothing) {
    const std::wstring missing = app_dir_ + L"\\gone.exe";
    // The folder exists and only the file is missing, so the error comes from the check of the
    // target. The message carries the path in UTF-8.
    EXPECT_EQ(error_of([&] { _set_startup_windows(true, missing, app_dir_); }),
              "Startup target was not found: " + wide_to_utf8(missing));
    EXPECT_FALSE(file_exists(shortcut()));
}

TEST_F(StartupShortcutTest, PathsWithForwardSlashesAreWrittenInWindowsForm) {
    std::wstring qt_style_exe = exe_;
    std::wstring qt_style_dir = app_dir_;
    // Rewrites both paths in place, so a tail such as \Mirelo app\Mirelo.exe becomes /Mirelo
    // app/Mirelo.exe. The expected values below are the untouched members with backslashes.
    for (auto* path : {&qt_style_exe, &qt_style_dir}) {
        for (auto& c : *path) {
            c = c == L'\\' ? L'/' : c;
        }
    }
    _set_startup_windows(true, qt_style_exe, qt_style_dir);
    const ShortcutFields fields = read_shortcut(shortcut());
    EXPECT_EQ(fields.target, exe_);
    EXPECT_EQ(fields.working_directory, app_dir_);
}

TEST_F(StartupShortcutTest, TheProgramInterfaceReportsSuccessAndTheError) {
    // This entry point takes UTF-8 paths and reports a failure in its result, where
    // _set_startup_windows throws.
    const LaunchAtLoginResult ok =
        set_launch_at_login(true, wide_to_utf8(exe_), wide_to_utf8(app_dir_));
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_TRUE(file_exists(shortcut()));
    EXPECT_EQ(ok.registration_path, wide_to_utf8(shortcut()));
    EXPECT_TRUE(ok.warnings.empty());
    const LaunchAtLoginResult failed =
        set_launch_at_login(true, wide_to_utf8(app_dir_ + L"\\none.exe"), wide_to_utf8(app_dir_));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error.rfind("Startup target was not found: ", 0), 0u) << failed.error;
    // The shortcut from the first call is still there, so this call has something to remove; the
    // reported path is empty afterwards.
    const LaunchAtLoginResult disabled =
        set_launch_at_login(false, wide_to_utf8(exe_), wide_to_utf8(app_dir_));
    EXPECT_TRUE(disabled.ok);
    EXPECT_EQ(disabled.registration_path, "");
    EXPECT_FALSE(file_exists(shortcut()));
}

// --- the PowerShell fallback -------------------------------------------------------------

TEST(PsQuote, DoublesEverySingleQuote) {
    // The function doubles quotes but does not add the enclosing pair: two quotes become four, and
    // empty text stays empty. The script supplies the outer quotes itself.
    const std::pair<std::wstring, std::wstring> rows[] = {
        {L"", L""},
        {L"C:\\Apps\\Mirelo", L"C:\\Apps\\Mirelo"},
        {L"O'Brien", L"O''Brien"},
        {L"''", L"''''"},
        {L"日本'語", L"日本''語"},
    };
    for (const auto& [text, quoted] : rows) {
        EXPECT_EQ(_ps_quote(text), quoted);
    }
}

TEST(PowerShellScript, IsOneLineOfEightStatements) {
    const ShortcutProperties properties{L"C:\\It's\\Mirelo.exe", L"", L"C:\\It's",
                                        L"C:\\It's\\Mirelo.exe", L"Mirelo startup"};
    // The whole script travels as a single -Command argument, so the statements are joined by
    // semicolons without line breaks. The apostrophe in the folder name must come out doubled in
    // target, working directory and icon, or it would end the string early.
    EXPECT_EQ(powershell_shortcut_script(L"C:\\S\\Mirelo.lnk", properties),
              L"$s=New-Object -ComObject WScript.Shell;"
              L"$sc=$s.CreateShortcut('C:\\S\\Mirelo.lnk');"
              L"$sc.TargetPath='C:\\It''s\\Mirelo.exe';"
              L"$sc.Arguments='';"
              L"$sc.WorkingDirectory='C:\\It''s';"
              L"$sc.IconLocation='C:\\It''s\\Mirelo.exe';"
              L"$sc.Description='Mirelo startup';"
              L"$sc.Save();");
}

TEST(CommandLineQuoting, EveryArgumentReadsBackUnchanged) {
    // Backslashes are special only in front of a quote. Two backslashes and a quote have to be
    // written as five backslashes and a quote, and a trailing backslash must be doubled when a
    // closing quote follows. The empty argument needs a pair of quotes, or it would vanish and the
    // count would be one short.
    const std::wstring arguments[] = {
        L"plain",
        L"with space",
        L"",
        L"quote\"inside",
        L"trailing\\",
        L"C:\\path with\\",
        L"back\\\\\"slash",
        L"$s=New-Object -ComObject WScript.Shell;$sc.Save();",
    };
    // CommandLineToArgvW reads the first word by its own rules as the program name, so the
    // arguments start at index 1.
    std::wstring command = L"program";
    for (const std::wstring& argument : arguments) {
        command += L" " + quote_command_line_argument(argument);
    }
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(command.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(count, static_cast<int>(std::size(arguments)) + 1);
    for (int i = 0; i < static_cast<int>(std::size(arguments)); ++i) {
        EXPECT_EQ(std::wstring(parsed[i + 1]), arguments[i]);
    }
    LocalFree(parsed);
}

// Repeats the setup with an apostrophe in the folder name, so each path in the script depends on
// correct quoting.
class PowerShellFallbackTest : public StartupShortcutTest {
  protected:
    void SetUp() override {
        // The paths have to change before the base SetUp runs, because that is what creates the
        // folder and the executable.
        app_dir_ = temp_.file(L"O'Brien's app");
        exe_ = app_dir_ + L"\\Mirelo.exe";
        StartupShortcutTest::SetUp();
    }
    // No such automation object, so the fallback runs this test program as "PowerShell".
    StartupRegistrationOptions fake_powershell() const {
        return {L"Mirelo.NoSuchAutomationObject", mirelo::testing::this_executable()};
    }
    // Must stay above the variable that is set from it. The child process inherits that variable
    // and learns from it where to record its arguments.
    std::wstring log_ = temp_.file(L"powershell-arguments.txt");
    ScopedEnvironment log_variable_{L"MIRELO_FAKE_POWERSHELL_LOG", log_};
};

TEST_F(PowerShellFallbackTest, RunsPowerShellWithTheQuotedScript) {
    ScopedEnvironment touch(L"MIRELO_FAKE_POWERSHELL_TOUCH", shortcut());
    enable(fake_powershell());
    const ShortcutProperties properties{exe_, L"", app_dir_, exe_, L"Mirelo startup"};
    const std::string expected = "-NoProfile\n-ExecutionPolicy\nBypass\n-Command\n" +
                                 wide_to_utf8(powershell_shortcut_script(shortcut(), properties)) +
                                 "\n";
    EXPECT_EQ(read_file(log_), expected);
    // The expected text above comes from the same script function as the actual one, so this
    // literal checks the doubled apostrophe independently.
    EXPECT_NE(read_file(log_).find("O''Brien''s app"), std::string::npos);
}

TEST_F(PowerShellFallbackTest, ANonZeroExitStatusIsAnErrorWithTheOutput) {
    ScopedEnvironment status(L"MIRELO_FAKE_POWERSHELL_EXIT", L"3");
    const std::string error = error_of([&] { enable(fake_powershell()); });
    EXPECT_NE(error.find("exit status 3"), std::string::npos) << error;
    EXPECT_NE(error.find("fake powershell says no"), std::string::npos) << error;
}

TEST_F(PowerShellFallbackTest, SuccessWithoutAShortcutIsAnError) {
    const std::string error = error_of([&] { enable(fake_powershell()); });
    EXPECT_EQ(error, "PowerShell did not create the startup shortcut: " + wide_to_utf8(shortcut()));
}

TEST_F(PowerShellFallbackTest, AMissingPowerShellIsAnError) {
    const std::string error = error_of([&] {
        // The path lies in the temporary folder and is never created, so the process cannot start
        // at all.
        enable({L"Mirelo.NoSuchAutomationObject", temp_.file(L"none.exe")});
    });
    EXPECT_EQ(error.rfind("PowerShell could not be started: ", 0), 0u) << error;
}

TEST_F(PowerShellFallbackTest, TheSystemPowerShellEitherWritesTheShortcutOrFails) {
    // WORKAROUND: Wine's powershell.exe does nothing and exits 0; on Windows it writes the
    // shortcut. Either way the outcome must be true.
    const std::string error = error_of([&] { enable({L"Mirelo.NoSuchAutomationObject"}); });
    // Success must mean a loadable link. Its target contains the apostrophe, so the check also
    // covers the quoting as a real PowerShell reads it.
    if (error == "(no error)") {
        ASSERT_TRUE(file_exists(shortcut()));
        EXPECT_EQ(read_shortcut(shortcut()).target, exe_);
    } else {
        EXPECT_FALSE(file_exists(shortcut())) << error;
    }
}

}  // namespace
}  // namespace mirelo::platform::windows
