// macOS pop-ups: osascript's `display dialog`, waited for; its output and status are ignored.
#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/popups.h"
#include "platform/portable/popups_script.h"

namespace mirelo::platform {
namespace {

// Each argument goes to osascript as a separate list entry with no shell between, so spaces and
// quotes in the texts need no shell quoting.
void run_dialog(const std::string& title, const std::string& message, bool error) {
    QStringList arguments;
    for (const std::string& argument : osascript_dialog_arguments(title, message, error)) {
        arguments << QString::fromStdString(argument);
    }
    QProcess osascript;
    osascript.setProcessChannelMode(QProcess::MergedChannels);
    osascript.start(QStringLiteral("osascript"), arguments);
    if (osascript.waitForStarted()) {
        // The argument -1 lifts QProcess's usual limit of 30 seconds; the calling thread waits for
        // as long as the user leaves the dialog open.
        osascript.waitForFinished(-1);
        (void)osascript.readAll();
    }
}

}  // namespace

void show_info_popup(const std::string& title, const std::string& message) {
    run_dialog(title, message, false);
}

void show_error_popup(const std::string& title, const std::string& message) {
    run_dialog(title, message, true);
}

}  // namespace mirelo::platform
