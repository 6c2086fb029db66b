#pragma once
// A label for a file's or folder's path, which has no spaces to wrap at: it wraps after a path
// separator where it can and anywhere inside a name where it must, so the whole path always
// shows however narrow the window is. text() stays the path itself; the tooltip shows it too,
// and the context menu copies it.

#include <QLabel>
#include <QString>
#include <QStringList>

namespace mirelo {

class PathLabel : public QLabel {
  public:
    explicit PathLabel(const QString& path, QWidget* parent = nullptr);

    // The lines as drawn at `width` pixels (the label's own width when negative). Joined, they
    // give the path back unchanged.
    QStringList displayed_lines(int width = -1) const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace mirelo
