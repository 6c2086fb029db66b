/*
 * Decides which key chord one paste sends. The platform settles it on Windows and macOS; on Linux
 * the setting comes first, and the focused window's class names are asked for only when it is
 * automatic. The setting is read at each call, so an edit applies to the next paste and a bad
 * value is logged each time.
 */
#include "paste/paste_chord_chooser.h"

#include <utility>

#include "platform/platform.h"

namespace mirelo {

using platform::PasteChord;
using platform::PasteShortcut;

PasteChordChooser::PasteChordChooser(const SettingsSource& settings,
                                     WindowClassNames focused_window)
    : settings_(settings), focused_window_(std::move(focused_window)) {}

PasteShortcut PasteChordChooser::_shortcut_setting() const {
    const Json value = settings_.stored(keys::paste_shortcut);
    if (value.is_string()) {
        if (const auto shortcut = platform::parse_paste_shortcut(value.get<std::string>())) {
            return *shortcut;
        }
    }
    log_.warning(
        "Setting %s is not one of auto, ctrl+v, ctrl+shift+v, shift+insert (found %s); using auto",
        SETTING, value.dump().c_str());
    return PasteShortcut::automatic;
}

PasteChord PasteChordChooser::choose() const {
    if (platform::is_windows()) {
        return PasteChord::ctrl_v;
    }
    if (!platform::is_linux()) {
        return PasteChord::command_v;
    }
    switch (_shortcut_setting()) {
        case PasteShortcut::ctrl_v:
            return PasteChord::ctrl_v;
        case PasteShortcut::ctrl_shift_v:
            return PasteChord::ctrl_shift_v;
        case PasteShortcut::shift_insert:
            return PasteChord::shift_insert;
        case PasteShortcut::automatic:
            break;
    }
    try {
        // Without a window function the list is empty, and the platform's table decides what that
        // means.
        return platform::paste_chord_for_window(focused_window_ ? focused_window_()
                                                                : std::vector<std::string>{});
    } catch (const std::exception& failure) {
        log_.debug("貼り付け先ウィンドウを判別できません: %s", failure.what());
        // A failed window query must not stop the paste, so it falls back to Ctrl+V.
        return PasteChord::ctrl_v;
    }
}

}  // namespace mirelo
