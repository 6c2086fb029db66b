#pragma once
// A window of the program's own for the messages that matter (the start-up hint, the advice to
// bind a desktop shortcut, a settings file that could not be read) on a desktop that has no tray
// to show a balloon at: there, a balloon would show nothing at all. The messages stack, newest
// last, until the user closes the window; the same title again replaces its earlier text.

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace mirelo {

// By this title a compositor that focuses new windows is asked not to focus it: the window must
// not take the keyboard from the application the user dictates into.
inline constexpr const char* NOTICE_WINDOW_TITLE = "Mirelo のお知らせ";

class NoticeWindow : public QWidget {
  public:
    // `open_settings` and `quit` are offered as buttons: without a tray there is no menu to open
    // the settings or end the program from. Empty: no such button.
    explicit NoticeWindow(std::function<void()> open_settings = {}, std::function<void()> quit = {},
                          QWidget* parent = nullptr);

    // Adds a message (or replaces the one with the same title) and brings the window up, without
    // taking the focus. A message with a lifetime goes by itself after it, as a balloon would;
    // one without stays until the window is closed.
    void add(const QString& title, const QString& text,
             std::optional<std::chrono::milliseconds> lifetime = std::nullopt);

    struct Shown {
        QString title;
        QString text;
    };
    // The messages the window holds now, oldest first.
    std::vector<Shown> shown() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Entry {
        QString title;
        QLabel* title_label;
        QLabel* text_label;
        QWidget* block;
        std::optional<std::chrono::steady_clock::time_point> expires;
    };
    void _remove_all();
    void _remove_expired();

    QVBoxLayout* entries_layout_ = nullptr;
    std::vector<Entry> entries_;
    QTimer expiry_;
};

}  // namespace mirelo
