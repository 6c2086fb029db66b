#pragma once
// Whether this process may observe the keyboard globally (the hotkey needs it). Standard types
// only.

namespace mirelo::platform {

// macOS: the accessibility trust of the process; with `prompt` the system asks the user for the
// permission when it is missing. Linux: an X display answers and offers XInput 2.2 (the hook's raw
// key events). A query that cannot be made counts as trusted on macOS.
bool accessibility_trusted(bool prompt);

}  // namespace mirelo::platform
