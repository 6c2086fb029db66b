#pragma once
// The Startup-folder shortcut that starts the program at login: written through the shell's
// WScript.Shell automation object, or through PowerShell when that object cannot be created.

#include <string>
#include <vector>

namespace mirelo::platform::windows {

// The values written into the shortcut.
struct ShortcutProperties {
    std::wstring target_path;
    std::wstring arguments;
    std::wstring working_directory;
    std::wstring icon_location;
    std::wstring description;
};

// Where the registration looks for its collaborators; tests replace them.
struct StartupRegistrationOptions {
    std::wstring shell_prog_id = L"WScript.Shell";
    std::wstring powershell = L"powershell";
};

inline constexpr wchar_t kShortcutName[] = L"Mirelo.lnk";
inline constexpr wchar_t kOldShortcutName[] = L"Brevio_HiddenStart.vbs - Shortcut.lnk";
inline constexpr wchar_t kHiddenStartScript[] = L"Mirelo_HiddenStart.vbs";
inline constexpr wchar_t kShortcutDescription[] = L"Mirelo startup";

// The text with every single quote doubled, for a single-quoted PowerShell string.
std::wstring _ps_quote(const std::wstring& text);

// The one-line script of the fallback: eight statements, each ended by a semicolon.
std::wstring powershell_shortcut_script(const std::wstring& shortcut_path,
                                        const ShortcutProperties& properties);

// One argument quoted so that CommandLineToArgvW (and the C runtime) reads it back unchanged.
std::wstring quote_command_line_argument(const std::wstring& argument);

// "Microsoft\Windows\Start Menu\Programs\Startup" under APPDATA (the roaming application data
// folder when APPDATA is not set).
std::wstring startup_folder();

// What a registration call did besides succeeding.
struct StartupRegistration {
    std::wstring shortcut_path;  // the shortcut written; empty when disabling
    std::vector<std::string>
        warnings;  // complete log lines (UTF-8) of failures that did not stop it
};

// Brings the registration in line with `enabled`; throws std::runtime_error with the reason.
// The older shortcut of an earlier version is removed on every call; when that fails, the call
// goes on and reports "旧ショートカット削除失敗: <reason>" as a warning.
StartupRegistration _set_startup_windows(bool enabled, const std::wstring& exe_path,
                                         const std::wstring& app_dir,
                                         const StartupRegistrationOptions& options = {});

}  // namespace mirelo::platform::windows
