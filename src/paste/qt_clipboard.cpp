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
        write(utf8_text, QClipboard::Clipboard, "the clipboard did not take the text");
    }

    void set_primary_selection(const std::string& utf8_text) override {
        write(utf8_text, QClipboard::Selection, "the primary selection did not take the text");
    }

  private:
    static void write(const std::string& utf8_text, QClipboard::Mode mode, const char* refused) {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (app == nullptr) {
            throw std::runtime_error("no GUI application: the clipboard cannot be written");
        }
        const QString text = QString::fromStdString(utf8_text);
        bool supported = true;
        bool taken = false;
        auto write_here = [&text, &supported, &taken, mode] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            if (mode == QClipboard::Selection && !clipboard->supportsSelection()) {
                supported = false;
                return;
            }
            clipboard->setText(text, mode);
            taken = clipboard->text(mode) == text;
        };
        if (QThread::currentThread() == app->thread()) {
            write_here();
        } else if (!QMetaObject::invokeMethod(app, write_here, Qt::BlockingQueuedConnection)) {
            throw std::runtime_error("the clipboard write could not reach the GUI thread");
        }
        if (!supported) {
            throw std::runtime_error("this system has no primary selection");
        }
        if (!taken) {
            throw std::runtime_error(refused);
        }
    }
};

}  // namespace

std::unique_ptr<Clipboard> create_qt_clipboard() {
    return std::make_unique<QtClipboard>();
}

}  // namespace mirelo
