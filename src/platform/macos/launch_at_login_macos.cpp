// Launch at login on macOS: the per-user launch agent.
#include <QDir>

#include "platform/launch_at_login.h"
#include "platform/macos/launch_agent.h"

namespace mirelo::platform {

LaunchAtLoginResult set_launch_at_login(bool enable, const std::string& exe_path,
                                        const std::string& app_dir) {
    return apply_launch_agent(enable, QDir::homePath().toStdString(), exe_path, app_dir);
}

}  // namespace mirelo::platform
