#include "app/mirelo_app.h"

#include <string>

#include <QApplication>
#include <QFont>
#include <QString>

#include "app/console_interrupt.h"
#include "app/log_setup.h"
#include "platform/platform.h"

namespace mirelo {

MireloApp::MireloApp(int& argc, char** argv, std::unique_ptr<platform::InstanceLock> instance_lock)
    : instance_lock_(std::move(instance_lock)) {
    _create_application(argc, argv);
    _set_application_font();
    _create_settings();
    _setup_logging();
    _log_startup_banner();
    // The components are built after this point.
}

MireloApp::~MireloApp() = default;

void MireloApp::_create_application(int& argc, char** argv) {
    app = std::make_unique<QApplication>(argc, argv);
    // The program lives in the tray: closing its last window must not end it.
    app->setQuitOnLastWindowClosed(false);
    console_interrupt_ = std::make_unique<ConsoleInterrupt>();
}

void MireloApp::_set_application_font() {
    if (platform::is_windows()) {
        QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    } else {
        QApplication::setFont(QFont(QStringLiteral(".AppleSystemUIFont"), 13));
    }
}

void MireloApp::_create_settings() {
    settings = std::make_unique<SettingsManager>();
}

void MireloApp::_setup_logging() {
    logger = setup_logging(*settings, settings->settings_dir());
}

void MireloApp::_log_startup_banner() {
    logger.info("%s", std::string(50, '=').c_str());
    logger.info("Mirelo を起動しています...");
}

int MireloApp::run() {
    // The components are started before this point.
    return app->exec();
}

}  // namespace mirelo
