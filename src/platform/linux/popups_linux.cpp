// Linux pop-ups: a modal QMessageBox; without a usable display the title and message go to
// standard error instead, since nobody could close a window that cannot be seen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/display.h"
#include "platform/popups.h"

namespace mirelo::platform {

namespace {

bool headless_platform(const QString& name) {
    return name == QStringLiteral("offscreen") || name == QStringLiteral("minimal");
}

bool can_create_application() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const QString wanted = platform ? QString::fromLocal8Bit(platform) : QString();
    if (headless_platform(wanted)) {
        return false;
    }
    // The same test as the start's: a QApplication without its display would end the process.
    return missing_display_reason().empty();
}

void print_to_stderr(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), message.c_str());
    std::fflush(stderr);
}

void show(const std::string& title, const std::string& message, QMessageBox::Icon icon) {
    std::unique_ptr<QApplication> own_application;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        if (QCoreApplication::instance() != nullptr || !can_create_application()) {
            print_to_stderr(title, message);
            return;
        }
        static int argc = 1;
        static char name[] = "mirelo";
        static char* argv[] = {name, nullptr};
        own_application = std::make_unique<QApplication>(argc, argv);
        application = own_application.get();
    }
    if (headless_platform(QGuiApplication::platformName())) {
        print_to_stderr(title, message);
        return;
    }
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);  // the message may quote a path or a reason from outside
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace

void show_info_popup(const std::string& title, const std::string& message) {
    show(title, message, QMessageBox::Information);
}

void show_error_popup(const std::string& title, const std::string& message) {
    show(title, message, QMessageBox::Critical);
}

}  // namespace mirelo::platform
