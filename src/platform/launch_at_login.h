#pragma once
// Registration of the program to start when the user logs in.

#include <string>
#include <vector>

namespace mirelo::platform {

// The application's reverse-domain identifier: the launch agent's label and file name
// ("<id>.plist") and the XDG autostart entry's file name ("<id>.desktop").
inline constexpr const char* LAUNCH_AT_LOGIN_ID = "com.mirelo.app";

struct LaunchAtLoginResult {
    bool ok = false;
    std::string error;  // why it failed; the settings window shows it after "保存に失敗しました: "
    // The file written when enabling (shortcut, property list or desktop entry); empty otherwise.
    std::string registration_path;
    // Complete log lines for failures that did not stop the registration
    // (Windows: "旧ショートカット削除失敗: <reason>").
    std::vector<std::string> warnings;
};

// exe_path: the running program (UTF-8). app_dir: its directory. Enables or removes the
// registration of the system being built (Startup-folder shortcut, launch agent, XDG autostart).
// Disabling when nothing is registered does nothing and succeeds.
LaunchAtLoginResult set_launch_at_login(bool enable, const std::string& exe_path,
                                        const std::string& app_dir);

}  // namespace mirelo::platform
