#pragma once
// KWin focuses every new window, and Qt cannot tell it that one never wants the keyboard. A small
// KWin script, loaded over KWin's D-Bus scripting interface, hands the focus straight back to the
// window that had it whenever a window of one of the given titles is activated.

#include <string>
#include <vector>

namespace mirelo::platform::kwin {

// The script's text for windows titled with one of `titles`.
std::string focus_return_script(const std::vector<std::string>& titles);

// Adds `title` to the windows the script hands the focus back from; true when KWin answered and
// runs the script. Call on the GUI thread.
bool return_focus_from(const std::string& title);

}  // namespace mirelo::platform::kwin
