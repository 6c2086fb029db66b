// The feedback sound outside Windows: the system alert sound (the X11 bell on Linux). Frequency
// and duration cannot be chosen there.
#include <stdexcept>

#include <QApplication>
#include <QMetaObject>

#include "platform/popups.h"

namespace mirelo::platform {

void play_beep(int /*frequency_hz*/, int /*duration_ms*/) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        throw std::runtime_error("no QApplication to play the alert sound");
    }
    // Callers include the keyboard hook's thread; the bell goes through the GUI thread's
    // display connection, so it is queued there and this returns at once.
    QMetaObject::invokeMethod(
        application, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

}  // namespace mirelo::platform
