#pragma once
// A combo box whose open list is as wide as its widest entry (within the screen), however narrow
// the box itself is: a long device name such as "USB Audio Device Analog Stereo (hw:3,0)" must be
// readable whole before it is chosen. The width is measured when the list opens, with the font,
// style and stylesheet the list is drawn with then, so it holds at every scale and on every style.

#include <QComboBox>

namespace mirelo {

class WholeEntriesComboBox : public QComboBox {
  public:
    explicit WholeEntriesComboBox(QWidget* parent = nullptr);

    void showPopup() override;

    // The width the list's view needs to show its widest entry and a scroll bar if it has one.
    int view_width_for_widest_entry() const;

  private:
    // What the open list's container adds around its view: its frame and margins.
    int popup_frame_width() const;
};

}  // namespace mirelo
