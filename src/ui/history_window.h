#pragma once
// The history window: every kept dictation, the newest first, with its time, length, status and
// the start of its text or its error; per row a copy, a resend (failed takes) and a delete (with a
// confirmation for a take that was not delivered), and a delete-all with a confirmation. It follows
// the history while it is open (the tray calls refresh() after every change). Same frame and style
// as the settings window.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "history/history_store.h"
#include "platform/active_window.h"

namespace mirelo {

class HistoryWindow : public QWidget {
  public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 540;
    static constexpr int PREVIEW_CHARS = 80;

    // Sends a failed record again and pastes into `target`.
    using ResendFn = std::function<void(const std::string& id, platform::FocusTarget target)>;
    // Asks before everything is deleted; true means go ahead.
    using ConfirmFn = std::function<bool(QWidget* parent)>;
    // Asks before a take that was not delivered is deleted; true means go ahead.
    using ConfirmDeleteFn = std::function<bool(QWidget* parent, const HistoryRecord& record)>;

    HistoryWindow(HistoryStore& store, ResendFn resend, ConfirmFn confirm_clear = {},
                  ConfirmDeleteFn confirm_delete = {}, QWidget* parent = nullptr);

    // Rebuilds the rows from the store.
    void refresh();
    // Where resends from this window paste: the application that had the focus before the
    // window opened (the window itself has it while the user clicks).
    void set_paste_target(platform::FocusTarget target) { paste_target_ = target; }

    // "12/21 14:15" from a record's start time.
    static QString display_time(const std::string& started_at);
    // What a row shows under its time: the start of the text, or of the error.
    static QString preview(const HistoryRecord& record);
    static QString status_text(HistoryStatus status);

    void _copy(const std::string& id);
    void _resend(const std::string& id);
    void _delete(const std::string& id);
    void _clear_all();

    struct Row {
        std::string id;
        QFrame* card = nullptr;
        QLabel* time_label = nullptr;
        QLabel* length_label = nullptr;
        QLabel* status_label = nullptr;
        QLabel* text_label = nullptr;
        QPushButton* copy_btn = nullptr;
        QPushButton* resend_btn = nullptr;
        QPushButton* delete_btn = nullptr;
    };
    const std::vector<Row>& rows() const { return rows_; }

    QLabel* empty_label = nullptr;
    QLabel* count_label = nullptr;
    QPushButton* clear_all_btn = nullptr;
    QPushButton* close_btn = nullptr;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The panel's rounded corners, square in an opaque window.
    int _corner_radius() const;
    QWidget* _create_titlebar();
    QWidget* _create_content();
    QWidget* _create_bottom_bar();
    Row _create_row(const HistoryRecord& record);

    HistoryStore& store_;
    ResendFn resend_;
    ConfirmFn confirm_clear_;
    ConfirmDeleteFn confirm_delete_;
    QScrollArea* scroll_ = nullptr;
    platform::FocusTarget paste_target_ = 0;
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<Row> rows_;
    std::optional<QPoint> drag_pos_;
};

}  // namespace mirelo
