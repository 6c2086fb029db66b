/*
 * Switches start at login on or off through the startup shortcut and turns an exception from any
 * step, path conversions included, into a failed result with its message.
 */
#include <exception>

#include "platform/launch_at_login.h"
#include "platform/windows/startup_shortcut.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {

LaunchAtLoginResult set_launch_at_login(bool enable, const std::string& exe_path,
                                        const std::string& app_dir) {
    LaunchAtLoginResult result;
    try {
        windows::StartupRegistration registration = windows::_set_startup_windows(
            enable, windows::utf8_to_wide(exe_path), windows::utf8_to_wide(app_dir));
        result.ok = true;
        result.registration_path = windows::wide_to_utf8(registration.shortcut_path);
        result.warnings = std::move(registration.warnings);
    } catch (const std::exception& e) {
        // ok may already be true here, when converting the shortcut path back is what threw.
        result.ok = false;
        result.error = e.what();
    }
    return result;
}

}  // namespace mirelo::platform
