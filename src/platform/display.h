#pragma once
// Whether the program can show its windows at all. Qt ends the process from inside its platform
// plugin when that has no display to connect to, so the start asks here first.

#include <string>

namespace mirelo::platform {

// Empty when a display the Qt platform would use is there (or the platform needs none, such as
// "offscreen"); otherwise why not, e.g. "no usable display: DISPLAY is not set".
std::string missing_display_reason();

}  // namespace mirelo::platform
