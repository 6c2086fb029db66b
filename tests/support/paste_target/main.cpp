// A paste target in a process of its own: one window with a QLineEdit. It prints
//   READY <window id>   once the window is shown,
//   ACTIVE              when the window gets the keyboard focus,
//   FOCUS-LOST          when it loses it,
//   TEXT <text>         whenever the field's text changes,
// one line each, so a test can see exactly what a paste delivered.
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QLineEdit field;
    field.setWindowTitle(arguments.size() > 1 ? arguments.at(1)
                                              : QStringLiteral("MireloPasteTarget"));
    field.resize(400, 40);
    QObject::connect(&field, &QLineEdit::textChanged, &field,
                     [](const QString& text) { say(QStringLiteral("TEXT ") + text); });
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, &field, [](QWindow* window) {
        if (window != nullptr) {
            say(QStringLiteral("ACTIVE"));
        } else {
            say(QStringLiteral("FOCUS-LOST"));
        }
    });
    field.show();
    field.setFocus();
    QTimer::singleShot(
        0, &field, [&field] { say(QStringLiteral("READY ") + QString::number(field.winId())); });
    return app.exec();
}
