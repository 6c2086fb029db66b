#pragma once
// The application that has the keyboard focus when the hotkey goes down, and its activation just
// before the paste, so the text lands where the user was typing even if the status window or a
// prompt moved the focus meanwhile. Standard types only.
//
// macOS: the frontmost application (its process id). Linux: the EWMH active window of the root
// window. Windows: the foreground window (its handle); this program's own windows and the shell's
// notification area are never the target.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirelo::platform {

// Identifies the focus target: a process id on macOS, an X window id on Linux, a window handle
// on Windows; 0 means none.
using FocusTarget = std::uint64_t;

// The target is known but the paste cannot reach it (the window was closed, or the system
// refused it the foreground): a paste now would land somewhere else, so none is made.
class FocusTargetLost : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The application or window that has the focus now; 0 when it cannot be told (no display, no
// window manager publishing it). Never throws.
FocusTarget current_focus_target();

// Brings `target` back to the front unless it is frontmost already. True when an activation was
// requested, so the caller should give it a moment to take effect. Throws FocusTargetLost when
// the target is known to be out of reach (Windows waits until the window is in front, and throws
// when it does not get there), std::runtime_error when the request cannot be made.
bool activate_focus_target(FocusTarget target);

// The names that tell which program `target` is, for choosing its paste chord: on X11 the
// instance and class names of its window's WM_CLASS (of the nearest ancestor that has one). For
// target 0 (no window manager published the active window) the window that has the keyboard
// focus now is asked instead. Empty when they cannot be told, and always on macOS, whose paste
// chord is the same everywhere. Never throws.
std::vector<std::string> focus_target_class_names(FocusTarget target);

}  // namespace mirelo::platform
