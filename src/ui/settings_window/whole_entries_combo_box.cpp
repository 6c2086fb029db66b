#include "ui/settings_window/whole_entries_combo_box.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QFrame>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>

namespace mirelo {

WholeEntriesComboBox::WholeEntriesComboBox(QWidget* parent) : QComboBox(parent) {}

int WholeEntriesComboBox::view_width_for_widest_entry() const {
    QAbstractItemView* list = view();
    list->ensurePolished();
    const QMargins margins = list->contentsMargins();
    int width = list->sizeHintForColumn(modelColumn()) + 2 * list->frameWidth() + margins.left() +
                margins.right();
    if (count() > maxVisibleItems()) {
        width += list->verticalScrollBar()->sizeHint().width();
    }
    return width;
}

void WholeEntriesComboBox::showPopup() {
    const QScreen* shown_on = screen();
    const QRect area = shown_on != nullptr ? shown_on->availableGeometry() : QRect();
    int width = view_width_for_widest_entry();
    if (area.isValid()) {
        // Wider than the screen it cannot be; the entries are then cut at its edge.
        width = std::min(width, area.width() - popup_frame_width());
    }
    // The list opens at least as wide as its view's minimum width, and never narrower than the
    // box; Qt moves a list that would reach past the screen's edge back inside it.
    view()->setMinimumWidth(width);
    QComboBox::showPopup();
}

int WholeEntriesComboBox::popup_frame_width() const {
    const QWidget* container = view()->parentWidget();
    int width = 0;
    if (const auto* frame = qobject_cast<const QFrame*>(container)) {
        width += 2 * frame->frameWidth();
    }
    if (container != nullptr && container->layout() != nullptr) {
        const QMargins margins = container->layout()->contentsMargins();
        width += margins.left() + margins.right();
    }
    return width;
}

}  // namespace mirelo
