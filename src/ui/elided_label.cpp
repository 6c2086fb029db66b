#include "ui/elided_label.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace mirelo {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The layout gives the label the room there is; the text adapts to it, not the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // It draws its text itself, as plain text; the size hints must measure the same.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::set_max_lines(int lines) {
    max_lines_ = std::max(1, lines);
    updateGeometry();
    update();
}

void ElidedLabel::set_kept_tail_length(qsizetype length) {
    kept_tail_length_ = std::max<qsizetype>(0, length);
    update();
}

QString ElidedLabel::elided_line(const QString& line, int width) const {
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(line) <= width) {
        return line;
    }
    const qsizetype tail_length = std::min(kept_tail_length_, line.size());
    const QString tail = line.right(tail_length);
    const QString head = line.left(line.size() - tail_length);
    const int head_width = width - metrics.horizontalAdvance(tail);
    if (tail_length == 0 || head_width <= metrics.horizontalAdvance(QChar(0x2026))) {
        return metrics.elidedText(line, Qt::ElideRight, width);
    }
    // Glyphs joined across the seam can take a pixel more than their parts measured alone.
    QString joined;
    for (int room = head_width; room > 0; room -= 2) {
        joined = metrics.elidedText(head, Qt::ElideRight, room) + tail;
        if (metrics.horizontalAdvance(joined) <= width) {
            return joined;
        }
    }
    return metrics.elidedText(line, Qt::ElideRight, width);
}

QStringList ElidedLabel::displayed_lines(int width) const {
    if (width < 0) {
        width = contentsRect().width();
    }
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    QStringList lines;
    for (qsizetype i = 0; i < paragraphs.size() && lines.size() < max_lines_; ++i) {
        const int left = max_lines_ - static_cast<int>(lines.size());
        const int later = static_cast<int>(paragraphs.size() - i - 1);
        if (left == 1 && later > 0) {
            lines.append(elided_line(paragraphs.mid(i).join(QLatin1Char(' ')).trimmed(), width));
            break;
        }
        // Each later line of the text keeps a line of its own.
        lines += wrapped_lines(paragraphs[i], width, std::max(1, left - later));
    }
    return lines;
}

QStringList ElidedLabel::wrapped_lines(const QString& whole, int width, int max_lines) const {
    if (max_lines == 1 || fontMetrics().horizontalAdvance(whole) <= width) {
        return {elided_line(whole, width)};
    }
    // Wrap at spaces where there are any, anywhere in Japanese text; the last allowed line takes
    // the rest of the text, cut.
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < max_lines - 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        lines.append(whole.mid(line.textStart(), line.textLength()).trimmed());
        if (line.textStart() + line.textLength() >= whole.size()) {
            layout.endLayout();
            return lines;
        }
    }
    QTextLine rest = layout.createLine();
    if (rest.isValid()) {
        rest.setLineWidth(width);
        lines.append(elided_line(whole.mid(rest.textStart()).trimmed(), width));
    }
    layout.endLayout();
    return lines;
}

// The height of every allowed line is kept, so the window does not shift when a text needs one
// line more or less.
QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right(),
            max_lines_ * fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {0, max_lines_ * fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QStringList lines = displayed_lines(area.width());
    const int line_height = fontMetrics().height();
    const int block_height = static_cast<int>(lines.size()) * line_height;
    int y = area.top() + std::max(0, (area.height() - block_height) / 2);
    for (const QString& line : lines) {
        const QRect line_rect(area.left(), y, area.width(), line_height);
        style()->drawItemText(&painter, line_rect, Qt::AlignLeft | Qt::AlignVCenter, palette(),
                              isEnabled(), line, foregroundRole());
        y += line_height;
    }
}

}  // namespace mirelo
