// QClipboard behind Clipboard. Qt's clipboard belongs to the GUI thread: a call from a worker is
// carried there and waits for it; a call on the GUI thread runs directly (a blocking queued call
// to one's own thread would never return).
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <stdexcept>

#include "paste/clipboard.h"

namespace mirelo {

namespace {

class QtClipboard final : public Clipboard {
  public:
    void set_text(const std::string& utf8_text) override {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (app == nullptr) {
            throw std::runtime_error("no GUI application: the clipboard cannot be written");
        }
        const QString text = QString::fromStdString(utf8_text);
        bool taken = false;
        auto write = [&text, &taken] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->setText(text, QClipboard::Clipboard);
            taken = clipboard->text(QClipboard::Clipboard) == text;
        };
        if (QThread::currentThread() == app->thread()) {
            write();
        } else if (!QMetaObject::invokeMethod(app, write, Qt::BlockingQueuedConnection)) {
            throw std::runtime_error("the clipboard write could not reach the GUI thread");
        }
        if (!taken) {
            throw std::runtime_error("the clipboard did not take the text");
        }
    }
};

}  // namespace

std::unique_ptr<Clipboard> create_qt_clipboard() {
    return std::make_unique<QtClipboard>();
}

}  // namespace mirelo
