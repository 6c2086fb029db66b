#pragma once
// The key-string functions of the hotkey module in the window's text type.

#include <optional>

#include <QKeyEvent>
#include <QString>

#include "hotkey/key_names.h"
#include "platform/keyboard_hook.h"
#include "platform/portable/desktop_wording.h"

namespace mirelo::key_text {

inline QString normalize(const QString& key_str) {
    return QString::fromStdString(normalize_key_str(key_str.toStdString()));
}

// The key's name as the keyboard in front of the user labels it: the Mac's names (Option,
// Command) only on macOS, the PC's (Alt, Ctrl) on Windows and Linux, with Linux's own additions
// (Super, a letter key by its letter) there.
inline QString display(const QString& key_str) {
    if (platform::current_desktop() == platform::Desktop::linux_desktop) {
        return QString::fromStdString(str_to_linux_display(key_str.toStdString()));
    }
    const bool pc_names = !platform::desktop_wording().mac_key_names;
    return QString::fromStdString(str_to_display(key_str.toStdString(), pc_names));
}

// The key string of a Qt key event over `table`; empty for Escape and for keys without a usable
// code.
inline QString from_event(const QKeyEvent& event, const NativeKeyTable& table) {
    const auto key = qt_event_to_key_str(event, table);
    return key ? QString::fromStdString(*key) : QString();
}

inline std::string from_hook_key(const platform::HookKey& key) {
    return key_to_str(key);
}

}  // namespace mirelo::key_text
