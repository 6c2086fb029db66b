/*
 * Keeps one process-wide callback behind a mutex and asks it for the note on demand.
 */
#include "ui/settings_window/desktop_hotkey_note.h"

#include <mutex>

namespace mirelo {

namespace {

std::mutex g_mutex;
DesktopHotkeyNoteSource g_source;

}  // namespace

void set_desktop_hotkey_note_source(DesktopHotkeyNoteSource source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

std::optional<DesktopHotkeyNote> desktop_hotkey_note() {
    DesktopHotkeyNoteSource source;
    {
        // Only the copy is made under the lock; the source runs after it, so it may register
        // another source without a deadlock.
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    return source ? source() : std::nullopt;
}

}  // namespace mirelo
