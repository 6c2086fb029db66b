/*
 * Each guarded box gets its own event filter, which swallows wheel events until the box has focus;
 * a dynamic property on the box records that the filter is installed.
 */
#include "ui/settings_window/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace mirelo {
namespace {

class WheelGuard : public QObject {
  public:
    // The box is also the QObject parent, so the filter is deleted with it and `box_` needs no
    // null check.
    explicit WheelGuard(QWidget* box) : QObject(box), box_(box) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ && event->type() == QEvent::Wheel && !box_->hasFocus()) {
            // Ignored and filtered: Qt hands the wheel on to the parents, so the page scrolls.
            event->ignore();
            return true;
        }
        return false;
    }

  private:
    QWidget* box_;
};

}  // namespace

void take_wheel_only_when_focused(QWidget* box) {
    static const char* const GUARDED = "mirelo_wheel_guarded";
    // The mark makes repeated calls harmless: a second pass over the same page adds no second
    // filter.
    if (box == nullptr || box->property(GUARDED).toBool()) {
        return;
    }
    box->setProperty(GUARDED, true);
    // With Qt::WheelFocus the wheel turn itself could focus the box and so pass the filter's focus
    // test.
    box->setFocusPolicy(Qt::StrongFocus);
    box->installEventFilter(new WheelGuard(box));
}

void take_wheel_only_when_focused_inside(QWidget* root) {
    // The search covers nested descendants that exist now, not `root` itself; boxes added later
    // need another call. `root` must not be null.
    for (QComboBox* box : root->findChildren<QComboBox*>()) {
        take_wheel_only_when_focused(box);
    }
    for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>()) {
        take_wheel_only_when_focused(box);
    }
}

}  // namespace mirelo
