#pragma once
// Command+V on macOS, through osascript and System Events. The run with its time-out is plain Qt
// so it is tested on Linux too; the command line is in portable/paste_script.h.

#include <chrono>
#include <string>
#include <vector>

#include "platform/portable/paste_script.h"

namespace mirelo::platform::macos {

constexpr std::chrono::milliseconds OSASCRIPT_TIMEOUT{3000};

// Runs `program` with `arguments`, capturing its output. Returns on exit status 0; throws
// PasteCommandFailed (another status, with its standard error), PasteCommandTimedOut (ended after
// `timeout`) or std::runtime_error (it could not be started or crashed).
void run_paste_command(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds timeout = OSASCRIPT_TIMEOUT);

}  // namespace mirelo::platform::macos
