#pragma once
// Registration of the program to start when the user logs in.

#include <string>

namespace mirelo::platform {

struct LaunchAtLoginResult {
    bool ok = false;
    std::string error;  // why it failed, for the log
};

// exe_path: the running program (UTF-8). app_dir: its directory. Enables or removes the
// registration of the system being built (Startup-folder shortcut, launch agent, XDG autostart).
LaunchAtLoginResult set_launch_at_login(bool enable, const std::string& exe_path,
                                        const std::string& app_dir);

}  // namespace mirelo::platform
