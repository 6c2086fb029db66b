#pragma once
// KWin focuses every new window, and Qt cannot tell it that one never wants the keyboard. A small
// KWin script, loaded over KWin's D-Bus scripting interface, hands the focus straight back to the
// window that had it whenever the window of the given title is activated.

#include <string>

namespace mirelo::platform::kwin {

// The script's text for windows titled `title`.
std::string focus_return_script(const std::string& title);

// True when KWin answered and runs the script. Call on the GUI thread.
bool return_focus_from(const std::string& title);

}  // namespace mirelo::platform::kwin
