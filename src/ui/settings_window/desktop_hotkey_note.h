#pragma once
// What the hotkey card of the settings window says on a desktop that watches the key itself
// (Wayland): the key the desktop bound, which its own settings can change, or what to do where
// no desktop shortcut reaches the program. The controller that knows the desktop's trigger
// sources registers the source once at start; without one the card shows the hotkey setting.

#include <functional>
#include <optional>
#include <string>

namespace mirelo {

struct DesktopHotkeyNote {
    std::string bound_trigger;  // shown in the key field instead of the setting; empty: keep it
    std::string text;           // the note under the field
};

using DesktopHotkeyNoteSource = std::function<std::optional<DesktopHotkeyNote>()>;

void set_desktop_hotkey_note_source(DesktopHotkeyNoteSource source);
std::optional<DesktopHotkeyNote> desktop_hotkey_note();

}  // namespace mirelo
