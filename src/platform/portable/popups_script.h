#pragma once
// The osascript command line of the blocking pop-ups. Pure text work, so it is built and tested
// on every system.

#include <string>
#include <vector>

namespace mirelo::platform {

// An AppleScript string literal: in double quotes, every backslash and double quote escaped.
std::string applescript_string_literal(const std::string& text);

// The arguments of osascript for `display dialog` with one default OK button; the error form
// adds the stop icon.
std::vector<std::string> osascript_dialog_arguments(const std::string& title,
                                                    const std::string& message, bool error);

}  // namespace mirelo::platform
