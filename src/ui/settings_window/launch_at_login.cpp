// Launch at login from the settings window's save: the registration follows the check box on
// every save. The registration itself is the platform's (Startup-folder shortcut, launch agent,
// XDG autostart entry).
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>

#include "platform/launch_at_login.h"
#include "platform/platform.h"
#include "platform/portable/launch_agent_plist.h"
#include "ui/settings_window/settings_window.h"

namespace mirelo {
namespace {

platform::LaunchAtLoginResult register_program(bool enabled) {
    const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    const QString dir = QDir::toNativeSeparators(SettingsWindow::_get_app_dir());
    return platform::set_launch_at_login(enabled, exe.toStdString(), dir.toStdString());
}

}  // namespace

void SettingsWindow::_set_startup_shortcut(bool enabled) {
    if (platform::is_windows()) {
        _set_startup_windows(enabled);
    } else {
        _set_startup_launchagent(enabled);
    }
}

QString SettingsWindow::_get_app_dir() {
    return QCoreApplication::applicationDirPath();
}

void SettingsWindow::_set_startup_windows(bool enabled) {
    const auto result = register_program(enabled);
    for (const std::string& warning : result.warnings) {
        log_.warning("%s", warning.c_str());
    }
    if (!result.ok) {
        throw std::runtime_error(result.error);
    }
}

void SettingsWindow::_set_startup_launchagent(bool enabled) {
    const auto result = register_program(enabled);
    for (const std::string& warning : result.warnings) {
        log_.warning("%s", warning.c_str());
    }
    if (!result.ok) {
        throw std::runtime_error(result.error);
    }
    if (enabled) {
        log_.info("LaunchAgent登録完了: %s", result.registration_path.c_str());
    }
}

}  // namespace mirelo
