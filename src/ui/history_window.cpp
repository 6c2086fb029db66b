/*
 * Shows the stored dictations as cards in a frameless window of fixed size and turns clicks on
 * them into calls on the store or on the functions handed to the constructor. The constructor
 * builds the title bar, the scrolling content and the bottom bar once; refresh() then fills the
 * content, discarding the old cards and building new ones from the store's records. A card's
 * buttons carry the record's id, so copying and deleting look the record up at the time of the
 * click. Deleting and clearing change the store and refresh at once, while a resend just passes on
 * the id and the paste target.
 */
#include "ui/history_window.h"

#include <QClipboard>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>

#include "ui/desktop/failure_text.h"
#include "ui/desktop/plain_text.h"
#include "ui/desktop/translucency.h"

namespace mirelo {
namespace {

// The bytes are read as UTF-8, so what the store holds has to be UTF-8 to show correctly.
QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

// The first `count` characters (code points) of `text`, with "..." when it was longer; line
// breaks become spaces so a row stays one line.
QString shortened(const QString& text, int count) {
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Counting in UTF-32 keeps the cut from falling between the two halves of a surrogate pair.
    // With a count of 80, a text of 80 code points comes back whole and one of 81 becomes its
    // first 80 plus the dots.
    const QList<uint> code_points = flat.toUcs4();
    if (code_points.size() <= count) {
        return flat;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), count) +
           QStringLiteral("...");
}

// The button starts without a parent; the card takes it over when the layout holding it is added
// to the card's own layout.
QPushButton* button(const QString& text, const char* object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(object_name));
    b->setFixedHeight(28);
    return b;
}

// A status that is neither done nor failed, which here means pending, gets the amber colour.
QString status_style(HistoryStatus status) {
    const char* color = status == HistoryStatus::done     ? "#4ade80"
                        : status == HistoryStatus::failed ? "#f87171"
                                                          : "#ffcc00";
    return QStringLiteral("color: %1; font-size: 12px; font-weight: 600;")
        .arg(QLatin1String(color));
}

bool ask_before_clearing(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("すべて削除"),
                    QStringLiteral("すべての履歴と録音を削除しますか？この操作は元に戻せません。"),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("削除"));
    box.button(QMessageBox::No)->setText(QStringLiteral("キャンセル"));
    // Enter pressed without reading the question lands on the harmless answer. Only Yes returns
    // true, so dismissing the box keeps the history.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// A failed take's recording is the only copy of what was said: it goes only when the user agrees.
bool ask_before_deleting(QWidget* parent, const HistoryRecord& record) {
    // The warning about losing the resend appears just for a record that has a recording, since
    // without one there is nothing to send again.
    const QString text =
        record.has_audio
            ? QStringLiteral("この履歴と録音を削除しますか？削除すると再送信できません。")
            : QStringLiteral("この履歴を削除しますか？");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("履歴の削除"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("削除"));
    box.button(QMessageBox::No)->setText(QStringLiteral("キャンセル"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

// The store is held by reference and must outlive the window. An empty `resend` is accepted and
// makes the resend buttons do nothing, while an empty confirm function is replaced by the message
// box above, so _delete() and _clear_all() can call theirs without a check.
HistoryWindow::HistoryWindow(HistoryStore& store, ResendFn resend, ConfirmFn confirm_clear,
                             ConfirmDeleteFn confirm_delete, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint),
      store_(store),
      resend_(std::move(resend)),
      confirm_clear_(confirm_clear ? std::move(confirm_clear) : ConfirmFn(ask_before_clearing)),
      confirm_delete_(confirm_delete ? std::move(confirm_delete)
                                     : ConfirmDeleteFn(ask_before_deleting)) {
    setWindowTitle(QStringLiteral("Mirelo 履歴"));
    setObjectName(QStringLiteral("HistoryWindow"));
    setFixedSize(WIDTH, HEIGHT);
    // Rounded corners need a compositing manager (without one they show black): the panel then
    // fills the window, square. With one, the panel is opaque: the list over the window behind
    // would be hard to read.
    const bool translucent = translucent_windows_shown();
    setAttribute(Qt::WA_TranslucentBackground, translucent);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("HistoryPanel"));
    central->setAttribute(Qt::WA_StyledBackground);
    if (translucent) {
        auto* shadow = new QGraphicsDropShadowEffect(central);
        shadow->setBlurRadius(40);
        shadow->setColor(QColor(0, 0, 0, 120));
        shadow->setOffset(0, 8);
        central->setGraphicsEffect(shadow);
    } else {
        // This has to come before the bars are built, because _corner_radius() reads it from the
        // window while their style sheets are put together. Set later, it would leave rounded bars
        // in a square window.
        setProperty(OPAQUE_PROPERTY, true);
        central->setProperty(OPAQUE_PROPERTY, true);
    }
    outer->addWidget(central);

    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_create_titlebar());
    // The content has the only stretch factor, so it takes the height the bars leave: 540 - 40 -
    // 60 = 440 pixels.
    root->addWidget(_create_content(), 1);
    root->addWidget(_create_bottom_bar());
    // Comes last because refresh() uses the scroll area, the rows layout, both labels and the
    // delete-all button without null checks.
    refresh();
}

// A window without the property counts as translucent, since an unset property converts to false,
// and gets the 16 pixel radius.
int HistoryWindow::_corner_radius() const {
    return property(OPAQUE_PROPERTY).toBool() ? 0 : 16;
}

QWidget* HistoryWindow::_create_titlebar() {
    auto* bar = new QFrame(this);
    bar->setFixedHeight(40);
    // The dot in ".QFrame" limits the rule to widgets of exactly that class. QLabel derives from
    // QFrame, so a plain "QFrame" selector would give the title its own background and corners
    // too.
    bar->setStyleSheet(
        QStringLiteral(".QFrame { background: rgba(10, 10, 20, 0.8); "
                       "border-top-left-radius: %1px; border-top-right-radius: %1px; }")
            .arg(_corner_radius()));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    auto* title = new QLabel(QStringLiteral("Mirelo 履歴"), bar);
    title->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,0.7); font-size: 13px; font-weight: 500;"));
    layout->addWidget(title);
    layout->addStretch();
    close_btn = new QPushButton(QStringLiteral("X"), bar);
    close_btn->setFixedSize(36, 28);
    close_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: rgba(255,255,255,0.7); border: none; "
        "font-size: 14px; border-radius: 4px; }"
        "QPushButton:hover { background: #ff3b30; color: white; }"));
    // Escape closes the window; the focus goes to the window's own controls.
    close_btn->setFocusPolicy(Qt::NoFocus);
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close_btn);
    return bar;
}

QWidget* HistoryWindow::_create_content() {
    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("ContentArea"));
    // The content follows the width of the viewport, which is what makes the labels wrap; with the
    // horizontal bar off, anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Needs no parent here: setWidget() below hands it to the scroll area, which then owns it.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ContentArea"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("履歴"));
    title->setObjectName(QStringLiteral("SectionTitle"));
    layout->addWidget(title);
    auto* subtitle =
        new QLabel(QStringLiteral("音声入力の記録です。送信に失敗した録音は再送信できます。"));
    subtitle->setObjectName(QStringLiteral("SectionSubtitle"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);
    empty_label = new QLabel(QStringLiteral("まだ履歴がありません"));
    empty_label->setObjectName(QStringLiteral("CardDescription"));
    empty_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty_label);
    // The cards have a layout of their own, so refresh() can empty and refill it without
    // disturbing the headings and the empty-list label above.
    rows_layout_ = new QVBoxLayout();
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(8);
    layout->addLayout(rows_layout_);
    // Takes up the spare height, so a few cards stay at the top instead of spreading over the
    // whole area.
    layout->addStretch();
    scroll->setWidget(content);
    return scroll;
}

QWidget* HistoryWindow::_create_bottom_bar() {
    auto* bar = new QFrame(this);
    bar->setFixedHeight(60);
    bar->setStyleSheet(
        QStringLiteral(
            ".QFrame { background: rgba(20, 20, 35, 0.6); border-bottom-left-radius: %1px; "
            "border-bottom-right-radius: %1px; border-top: 1px solid rgba(255,255,255,0.05); }")
            .arg(_corner_radius()));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 0, 24, 0);
    count_label = new QLabel(bar);
    count_label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.6);"));
    layout->addWidget(count_label);
    layout->addStretch();
    clear_all_btn = new QPushButton(QStringLiteral("すべて削除"), bar);
    clear_all_btn->setObjectName(QStringLiteral("DangerButton"));
    clear_all_btn->setFixedSize(120, 36);
    connect(clear_all_btn, &QPushButton::clicked, this, [this] { _clear_all(); });
    layout->addWidget(clear_all_btn);
    return bar;
}

// The time is shown as written, with no conversion between time zones. Only the length and two
// separators are checked; a value of another shape is returned unchanged, and the length check
// keeps the fixed positions inside the string.
QString HistoryWindow::display_time(const std::string& started_at) {
    // "2026-12-21T14:15:02+0900" -> "12/21 14:15"
    if (started_at.size() >= 16 && started_at[4] == '-' && started_at[10] == 'T') {
        // In the example, position 5 gives "12", position 8 gives "21" and the five characters
        // from position 11 give "14:15"; seconds and zone are dropped.
        return qt_text(started_at.substr(5, 2) + "/" + started_at.substr(8, 2) + " " +
                       started_at.substr(11, 5));
    }
    return qt_text(started_at);
}

// The order of the tests decides what a row shows when a record has both text and error: a done
// take shows its text, another one its error. A done take with no text falls through to its error,
// and a record with neither gives an empty string.
QString HistoryWindow::preview(const HistoryRecord& record) {
    if (record.status == HistoryStatus::done && !record.text.empty()) {
        return shortened(qt_text(record.text), PREVIEW_CHARS);
    }
    if (!record.error.empty()) {
        // The service's JSON answer as its decoded message, after what to do about it.
        return shortened(failure_text::with_advice(qt_text(record.error)), PREVIEW_CHARS);
    }
    return shortened(qt_text(record.text), PREVIEW_CHARS);
}

QString HistoryWindow::status_text(HistoryStatus status) {
    switch (status) {
        case HistoryStatus::done:
            return QStringLiteral("完了");
        case HistoryStatus::failed:
            return QStringLiteral("失敗");
        case HistoryStatus::pending:
            return QStringLiteral("送信中");
    }
    // Reached only by a value outside the three above. Without a default case, a compiler can warn
    // here when a status is added to the enum.
    return {};
}

// May be called at any time after construction, also from a click on a card that it is about to
// replace.
void HistoryWindow::refresh() {
    // A focus inside the old rows would move from row to row as they are hidden, scrolling each
    // into view, and leave the list at its end; the list keeps its place instead.
    if (QWidget* focused = focusWidget(); focused != nullptr && scroll_->isAncestorOf(focused)) {
        setFocus(Qt::OtherFocusReason);
    }
    // Later, not now: a row's own button may be the one whose click led here.
    for (Row& row : rows_) {
        rows_layout_->removeWidget(row.card);
        // The card remains a child of the content until the event loop deletes it, so without
        // hiding it would still be drawn among the new cards.
        row.card->hide();
        row.card->deleteLater();
    }
    // Drops just the pointers; the cards themselves are already queued for deletion. Pointers or
    // references taken from rows() earlier must not be used after this.
    rows_.clear();
    const std::vector<HistoryRecord> records = store_.records();
    // Walks the records backwards to put the newest on top, which relies on the store returning
    // them oldest first.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        rows_.push_back(_create_row(*it));
        rows_layout_->addWidget(rows_.back().card);
    }
    empty_label->setVisible(records.empty());
    clear_all_btn->setEnabled(!records.empty());
    count_label->setText(QStringLiteral("%1 件").arg(records.size()));
}

// Builds one card and returns pointers to its parts. The widgets start without parents: the labels
// and buttons join the card through its layouts, and the card joins the window when refresh() adds
// it to the rows layout.
HistoryWindow::Row HistoryWindow::_create_row(const HistoryRecord& record) {
    Row row;
    row.id = record.id;
    row.card = new QFrame();
    row.card->setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(row.card);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout();
    row.time_label = new QLabel(display_time(record.started_at));
    row.time_label->setObjectName(QStringLiteral("CardTitle"));
    top->addWidget(row.time_label);
    // One decimal, so 12.34 seconds reads "12.3 秒".
    row.length_label =
        new QLabel(QString::number(record.duration_sec, 'f', 1) + QStringLiteral(" 秒"));
    row.length_label->setObjectName(QStringLiteral("CardDescription"));
    top->addWidget(row.length_label);
    top->addStretch();
    row.status_label = new QLabel(status_text(record.status));
    row.status_label->setStyleSheet(status_style(record.status));
    top->addWidget(row.status_label);
    layout->addLayout(top);

    row.text_label = new QLabel(preview(record));
    row.text_label->setObjectName(QStringLiteral("CardDescription"));
    // Red marks a line that really is an error; a failed take without an error message keeps the
    // normal colour.
    if (record.status == HistoryStatus::failed && !record.error.empty()) {
        row.text_label->setStyleSheet(QStringLiteral("color: #f87171;"));
    }
    // The tooltip holds the whole string, where the row stops at PREVIEW_CHARS. It prefers the
    // text even for a failed take, so when such a record has both, the row shows the error and the
    // tooltip the text.
    row.text_label->setToolTip(plain_tooltip(record.text.empty()
                                                 ? failure_text::with_advice(qt_text(record.error))
                                                 : qt_text(record.text)));
    // A long text wraps inside the card (Japanese has no spaces to wrap at, so the label must not
    // ask for its one-line width, or the card would push its buttons out of the window).
    row.text_label->setWordWrap(true);
    row.text_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(row.text_label);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    // The lambdas below keep their own copy of the id, because `record` refers to an element of a
    // vector that is local to refresh() and gone by the time a button is clicked.
    const std::string id = record.id;
    row.copy_btn = button(QStringLiteral("コピー"), "SecondaryButton");
    row.copy_btn->setEnabled(!record.text.empty());
    connect(row.copy_btn, &QPushButton::clicked, this, [this, id] { _copy(id); });
    buttons->addWidget(row.copy_btn);
    row.resend_btn = button(QStringLiteral("再送信"), "PrimaryButton");
    // A resend needs both a failed status and a recording; a pending take does not offer one.
    row.resend_btn->setVisible(record.status == HistoryStatus::failed && record.has_audio);
    connect(row.resend_btn, &QPushButton::clicked, this, [this, id] { _resend(id); });
    buttons->addWidget(row.resend_btn);
    row.delete_btn = button(QStringLiteral("削除"), "DangerButton");
    connect(row.delete_btn, &QPushButton::clicked, this, [this, id] { _delete(id); });
    buttons->addWidget(row.delete_btn);
    layout->addLayout(buttons);
    // A recognised text or a service's error body is shown as it is, never rendered.
    show_labels_as_plain_text(row.card);
    return row;
}

void HistoryWindow::_copy(const std::string& id) {
    // The card may be older than the store's state, so a record that has since gone or has no text
    // leaves the clipboard as it was.
    if (const auto record = store_.record(id); record && !record->text.empty()) {
        QGuiApplication::clipboard()->setText(qt_text(record->text));
    }
}

void HistoryWindow::_resend(const std::string& id) {
    if (resend_) {
        // The list is not rebuilt here; the new status shows after the next refresh().
        resend_(id, paste_target_);
    }
}

void HistoryWindow::_delete(const std::string& id) {
    const std::optional<HistoryRecord> record = store_.record(id);
    // A done take goes without a question. An id the store no longer knows skips the question as
    // well, and the refresh below then removes its outdated card.
    if (record && record->status != HistoryStatus::done && !confirm_delete_(this, *record)) {
        return;
    }
    store_.remove(id);
    refresh();
}

void HistoryWindow::_clear_all() {
    if (confirm_clear_(this)) {
        store_.clear();
        refresh();
    }
}

void HistoryWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Remembers where inside the window it was grabbed. A press at (500, 300) with the window
        // at (400, 250) stores (100, 50); moving the pointer to (520, 310) then puts the window at
        // (420, 260).
        drag_pos_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void HistoryWindow::mouseMoveEvent(QMouseEvent* event) {
    // The comparison is exact, so the window stops following while a second button is held down as
    // well. Without a stored position, the drag did not begin with a press handled here.
    if (drag_pos_ && event->buttons() == Qt::LeftButton) {
        move(event->globalPosition().toPoint() - *drag_pos_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void HistoryWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing whichever button ends the drag; the next one needs a new left press.
    drag_pos_.reset();
    QWidget::mouseReleaseEvent(event);
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    // The window has no frame of the window manager's, so Escape is the keyboard's way out.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Only a bare Escape closes the window; with a modifier held, the key goes to the base
        // class.
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace mirelo
