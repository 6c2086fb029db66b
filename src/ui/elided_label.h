#pragma once
// A label that never grows its window: text wider than the label is drawn cut with "…" instead
// of being clipped at the edge without a mark. It can wrap onto a few lines first, and can keep
// the end of its text whole (so "| RMS: 12.3" stays readable while a long device name before it
// is shortened). text() stays the whole text; only the drawing is shortened.

#include <QLabel>
#include <QString>
#include <QStringList>

namespace mirelo {

class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // How many lines the text may take before it is cut (1 by default).
    void set_max_lines(int lines);
    // The last `length` UTF-16 units of the text are drawn whole; the part before them is cut.
    void set_kept_tail_length(qsizetype length);

    // The lines as drawn at `width` pixels (the label's own width when negative). A line break
    // in the text starts a new line, and every such line keeps at least one line to itself while
    // there are lines enough; the last allowed line takes the rest of the text, cut.
    QStringList displayed_lines(int width = -1) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString elided_line(const QString& line, int width) const;
    // `text` (without line breaks) wrapped onto at most `max_lines` lines, the last one cut.
    QStringList wrapped_lines(const QString& text, int width, int max_lines) const;

    int max_lines_ = 1;
    qsizetype kept_tail_length_ = 0;
};

}  // namespace mirelo
