/*
 * Shows a path over as many lines as the width needs, breaking after separators first. One routine
 * does the line breaking, both for the height reported to the layout and for the painting, so the
 * room reserved and the lines drawn agree at the same width. The zero-width spaces that steer the
 * breaks live only in a temporary copy; the label's own text stays free of them.
 */
#include "ui/settings_window/path_label.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace mirelo {
namespace {

constexpr QChar ZERO_WIDTH_SPACE(0x200B);

bool is_separator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// The path with a break opportunity after every separator, so the line breaker prefers those
// places to the middle of a name (and to the one after "C:" alone).
QString with_breaks_after_separators(const QString& path) {
    QString marked;
    // At worst each character is a separator that brings a marker with it, so twice the length is
    // enough without growing.
    marked.reserve(path.size() * 2);
    for (const QChar c : path) {
        marked.append(c);
        if (is_separator(c)) {
            marked.append(ZERO_WIDTH_SPACE);
        }
    }
    return marked;
}

}  // namespace

PathLabel::PathLabel(const QString& path, QWidget* parent) : QLabel(path, parent) {
    setTextFormat(Qt::PlainText);
    setToolTip(path);
    // The layout gives the label the room there is; the path wraps to fit it.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Without this flag the layout would not ask heightForWidth(), and a wrapped path would get
    // the height of one line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction(QStringLiteral("パスをコピー"), this);
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(text()); });
    addAction(copy);
}

QStringList PathLabel::displayed_lines(int width) const {
    if (width < 0) {
        width = contentsRect().width();
    }
    const QString marked = with_breaks_after_separators(text());
    QTextLayout layout(marked, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line has no text range until its width is set. At least one pixel keeps the width
        // valid while the label has no room yet.
        line.setLineWidth(std::max(1, width));
        // The positions count within the marked copy, markers included, so the slice is taken
        // there and cleaned afterwards.
        lines.append(marked.mid(line.textStart(), line.textLength()).remove(ZERO_WIDTH_SPACE));
    }
    layout.endLayout();
    return lines;
}

bool PathLabel::hasHeightForWidth() const {
    return true;
}

int PathLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Example: three lines at a font height of 16, with margins of 2 above and below, give 3 * 16
    // + 4 = 52.
    const int lines = static_cast<int>(
        std::max<qsizetype>(1, displayed_lines(width - margins.left() - margins.right()).size()));
    return lines * fontMetrics().height() + margins.top() + margins.bottom();
}

QSize PathLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize PathLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // No minimum width: a long path must not keep the window from getting narrower.
    return {0, fontMetrics().height() + margins.top() + margins.bottom()};
}

void PathLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const int line_height = fontMetrics().height();
    int y = area.top();
    for (const QString& line : displayed_lines(area.width())) {
        const QRect line_rect(area.left(), y, area.width(), line_height);
        style()->drawItemText(&painter, line_rect, Qt::AlignLeft | Qt::AlignVCenter, palette(),
                              isEnabled(), line, foregroundRole());
        y += line_height;
    }
}

}  // namespace mirelo
