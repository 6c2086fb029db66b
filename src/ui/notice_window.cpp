/*
 * Shows titled messages stacked in a window and drops them when their lifetime ends, when a sixth
 * arrives or when the window closes. add() either rewrites the entry with the same title or puts a
 * new block into entries_layout_ and its record into entries_, then resizes and shows the window.
 * The expiry_ timer removes entries whose time has passed and closes the window with the last one.
 * entries_ and the layout have to change together, as a record holds plain pointers to widgets
 * that Qt's parent tree owns.
 */
#include "ui/notice_window.h"

#include <utility>

#include <QCloseEvent>
#include <QHBoxLayout>

namespace mirelo {
namespace {

// Wide enough for a path or a command line on one or two lines.
constexpr int NOTICE_WIDTH = 460;
constexpr int NOTICE_MARGIN = 20;
// Old messages are dropped beyond this, so a long session cannot grow the window off the screen.
constexpr std::size_t MAX_NOTICES = 5;

QLabel* plain_label(const QString& text, const char* object_name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(object_name));
    label->setTextFormat(Qt::PlainText);  // paths and service texts are shown as they are
    label->setWordWrap(true);
    // A wrapped label asks its width of the layout only at a fixed width; otherwise the window's
    // first size is taken from one long line and the rest is cut off.
    label->setFixedWidth(NOTICE_WIDTH - 2 * NOTICE_MARGIN);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The lines a wrapped label needs at its width, in the font the stylesheet gives it.
void fit_height(QLabel* label) {
    // The stylesheet's font reaches a label when it is polished, which Qt otherwise leaves until
    // it is first shown; measured before that, the height would come from the default font.
    // width() is already 420 here (460 less two margins of 20), as a fixed width takes effect
    // without a layout pass.
    label->ensurePolished();
    label->setMinimumHeight(label->heightForWidth(label->width()));
}

}  // namespace

NoticeWindow::NoticeWindow(std::function<void()> open_settings, std::function<void()> quit,
                           QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("NoticeWindow"));
    setWindowTitle(QString::fromUtf8(NOTICE_WINDOW_TITLE));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Lifetimes are polled, so a message goes at the first tick after its end, up to about half a
    // second late.
    expiry_.setInterval(500);
    connect(&expiry_, &QTimer::timeout, this, [this] { _remove_expired(); });
    setFixedWidth(NOTICE_WIDTH);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(NOTICE_MARGIN, 16, NOTICE_MARGIN, 16);
    root->setSpacing(12);
    entries_layout_ = new QVBoxLayout();
    entries_layout_->setSpacing(14);
    root->addLayout(entries_layout_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    if (open_settings) {
        auto* settings_button = new QPushButton(QStringLiteral("設定を開く"), this);
        settings_button->setObjectName(QStringLiteral("NoticeSettingsButton"));
        connect(settings_button, &QPushButton::clicked, this,
                [open = std::move(open_settings)] { open(); });
        buttons->addWidget(settings_button);
    }
    if (quit) {
        auto* quit_button = new QPushButton(QStringLiteral("Mireloを終了"), this);
        quit_button->setObjectName(QStringLiteral("NoticeQuitButton"));
        connect(quit_button, &QPushButton::clicked, this, [end = std::move(quit)] { end(); });
        buttons->addWidget(quit_button);
    }
    auto* close_button = new QPushButton(QStringLiteral("閉じる"), this);
    close_button->setObjectName(QStringLiteral("NoticeCloseButton"));
    close_button->setDefault(true);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(close_button);
    root->addLayout(buttons);
}

// The title is the key: a repeated title keeps its place in the stack but gets the new text and
// the new expiry, so repeating a timed message without a lifetime makes it stay.
void NoticeWindow::add(const QString& title, const QString& text,
                       std::optional<std::chrono::milliseconds> lifetime) {
    std::optional<std::chrono::steady_clock::time_point> expires;
    if (lifetime) {
        expires = std::chrono::steady_clock::now() + *lifetime;
        expiry_.start();
    }
    for (Entry& entry : entries_) {
        if (entry.title == title) {
            entry.text_label->setText(text);
            entry.expires = expires;
            fit_height(entry.text_label);
            adjustSize();
            show();
            raise();
            return;
        }
    }
    // Reached only with a new title. With five entries held, the oldest goes first, whatever its
    // lifetime, and the new one makes five again.
    if (entries_.size() == MAX_NOTICES) {
        entries_.front().block->deleteLater();
        entries_layout_->removeWidget(entries_.front().block);
        entries_.erase(entries_.begin());
    }
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("NoticeEntry"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QLabel* title_label = plain_label(title, "NoticeTitle");
    QLabel* text_label = plain_label(text, "NoticeText");
    layout->addWidget(title_label);
    layout->addWidget(text_label);
    entries_layout_->addWidget(block);
    entries_.push_back(Entry{title, title_label, text_label, block, expires});
    // Both labels are already inside the window here, so the window's style rules apply to them
    // when fit_height measures them.
    ensurePolished();
    fit_height(title_label);
    fit_height(text_label);
    adjustSize();
    show();
    raise();
}

std::vector<NoticeWindow::Shown> NoticeWindow::shown() const {
    std::vector<Shown> result;
    for (const Entry& entry : entries_) {
        result.push_back(Shown{entry.title, entry.text_label->text()});
    }
    return result;
}

void NoticeWindow::closeEvent(QCloseEvent* event) {
    // Read and closed: the next message starts a fresh window.
    _remove_all();
    event->accept();
}

void NoticeWindow::_remove_expired() {
    const auto now = std::chrono::steady_clock::now();
    bool any_left_to_expire = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->expires && *it->expires <= now) {
            entries_layout_->removeWidget(it->block);
            it->block->deleteLater();
            it = entries_.erase(it);
            continue;
        }
        any_left_to_expire = any_left_to_expire || it->expires.has_value();
        ++it;
    }
    // Messages without a lifetime need no timer; add() starts it again for the next timed one.
    if (!any_left_to_expire) {
        expiry_.stop();
    }
    if (entries_.empty()) {
        close();
    } else {
        adjustSize();
    }
}

// expiry_ is not stopped here: if it still runs, its next tick finds no entry with a lifetime and
// stops it, unless a new timed message has come by then.
void NoticeWindow::_remove_all() {
    for (Entry& entry : entries_) {
        entries_layout_->removeWidget(entry.block);
        entry.block->deleteLater();
    }
    entries_.clear();
}

}  // namespace mirelo
