#pragma once
// Which key chord pastes the clipboard into the focused window. Most programs paste on Ctrl+V;
// terminal emulators keep Ctrl+V for the terminal (it sends ^V to the shell) and paste on
// Ctrl+Shift+V, and the xterm family pastes the PRIMARY selection on Shift+Insert. Standard C++
// only, so the table is tested on any machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::platform {

enum class PasteChord {
    ctrl_v,        // Control+V: the usual paste
    ctrl_shift_v,  // Control+Shift+V: terminal emulators
    shift_insert,  // Shift+Insert: xterm and its kin, which paste the PRIMARY selection
    command_v,     // Command+V: macOS
};

// "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert" or "Command+V".
const char* paste_chord_name(PasteChord chord);

// The chord for a window named by `class_names` (the instance and class names of an X11
// WM_CLASS, or a Wayland app_id), compared without regard to case: Ctrl+Shift+V or Shift+Insert
// for the known terminal emulators, Ctrl+V for every other window (and for no names at all).
PasteChord paste_chord_for_window(const std::vector<std::string>& class_names);

// The hand-edited setting that forces a chord; "auto" follows the focused window.
enum class PasteShortcut { automatic, ctrl_v, ctrl_shift_v, shift_insert };

// "auto", "ctrl+v", "ctrl+shift+v" or "shift+insert" (case and surrounding spaces do not
// matter); none for anything else.
std::optional<PasteShortcut> parse_paste_shortcut(std::string_view text);

}  // namespace mirelo::platform
