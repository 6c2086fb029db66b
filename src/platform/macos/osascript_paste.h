#pragma once
// Command+V on macOS, through osascript and System Events. The command line and the run with its
// time-out are plain functions so they are tested on every system.

#include <chrono>
#include <string>
#include <vector>

namespace mirelo::platform::macos {

// The AppleScript line that presses Command+V in the frontmost application.
extern const char* const PASTE_APPLESCRIPT;

// The arguments of osascript: "-e" and PASTE_APPLESCRIPT.
std::vector<std::string> osascript_paste_arguments();

constexpr std::chrono::milliseconds OSASCRIPT_TIMEOUT{3000};

// Runs `program` with `arguments`, capturing its output. Returns on exit status 0; throws
// PasteCommandFailed (another status, with its standard error), PasteCommandTimedOut (ended after
// `timeout`) or std::runtime_error (it could not be started or crashed).
void run_paste_command(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds timeout = OSASCRIPT_TIMEOUT);

}  // namespace mirelo::platform::macos
