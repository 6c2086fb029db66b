/*
 * Holds the paste script and pairs it with "-e", which makes osascript run the text itself instead
 * of a script file.
 */
#include "platform/portable/paste_script.h"

namespace mirelo::platform::macos {

const char* const PASTE_APPLESCRIPT =
    "tell application \"System Events\" to keystroke \"v\" using command down";

std::vector<std::string> osascript_paste_arguments() {
    return {"-e", PASTE_APPLESCRIPT};
}

}  // namespace mirelo::platform::macos
