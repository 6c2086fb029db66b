#include "platform/macos/osascript_paste.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <stdexcept>

#include "platform/synthetic_input.h"

namespace mirelo::platform::macos {

void run_paste_command(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds timeout) {
    QStringList qt_arguments;
    for (const auto& argument : arguments) {
        qt_arguments << QString::fromStdString(argument);
    }
    QProcess process;
    process.start(QString::fromStdString(program), qt_arguments);
    if (!process.waitForStarted()) {
        throw std::runtime_error("cannot start " + program + ": " +
                                 process.errorString().toStdString());
    }
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        const double seconds = static_cast<double>(timeout.count()) / 1000.0;
        throw PasteCommandTimedOut("Command '" + program + "' timed out after " +
                                   QString::number(seconds).toStdString() + " seconds");
    }
    // A command ended by a signal is another status too, told as minus the signal's number (on
    // Unix QProcess reports the signal as the exit code of a crashed process).
    const int returncode =
        process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -process.exitCode();
    if (returncode != 0) {
        // fromUtf8 replaces undecodable bytes with U+FFFD.
        const QString error_output = QString::fromUtf8(process.readAllStandardError());
        throw PasteCommandFailed(returncode, error_output.toStdString());
    }
}

}  // namespace mirelo::platform::macos
