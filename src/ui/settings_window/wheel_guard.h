#pragma once
// Spin and combo boxes on a scrolling page take the mouse wheel only once the user has put the
// focus in them: otherwise a wheel turn meant to scroll the page changes whichever box passes
// under the pointer (a language, a delay, the engine) without the user noticing.

class QWidget;

namespace mirelo {

// The box ignores the wheel while it has no focus (the page under it scrolls instead) and no
// longer takes the focus from the wheel.
void take_wheel_only_when_focused(QWidget* box);

// The same for every spin and combo box inside `root`.
void take_wheel_only_when_focused_inside(QWidget* root);

}  // namespace mirelo
