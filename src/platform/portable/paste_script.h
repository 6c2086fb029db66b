#pragma once
// The osascript command line of the macOS paste chord. Pure text, so it is built and tested on
// every system.

#include <string>
#include <vector>

namespace mirelo::platform::macos {

// The AppleScript line that presses Command+V in the frontmost application.
extern const char* const PASTE_APPLESCRIPT;

// The arguments of osascript: "-e" and PASTE_APPLESCRIPT.
std::vector<std::string> osascript_paste_arguments();

}  // namespace mirelo::platform::macos
