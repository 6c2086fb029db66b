#include <exception>

#include "platform/launch_at_login.h"
#include "platform/windows/startup_shortcut.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {

LaunchAtLoginResult set_launch_at_login(bool enable, const std::string& exe_path,
                                        const std::string& app_dir) {
    try {
        windows::_set_startup_windows(enable, windows::utf8_to_wide(exe_path),
                                      windows::utf8_to_wide(app_dir));
        return {true, {}};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

}  // namespace mirelo::platform
