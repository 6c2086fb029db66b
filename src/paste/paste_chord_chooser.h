#pragma once
// PasteChordChooser picks the chord for one paste. Windows pastes on Ctrl+V and macOS on
// Command+V everywhere; on Linux the focused window decides, because terminal emulators do not
// paste on Ctrl+V: sent there, Ctrl+V delivers nothing (or a ^V to the shell) while the dictation
// would be reported as pasted. The hand-edited setting `paste_shortcut` forces a chord for a
// terminal the table does not know, or one that runs inside another program.

#include <functional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "platform/portable/paste_chord.h"
#include "settings/settings_manager.h"

namespace mirelo {

class PasteChordChooser {
  public:
    // The class names of the window that will receive the chord (see
    // platform::focus_target_class_names); asked only when the chord follows the window.
    using WindowClassNames = std::function<std::vector<std::string>()>;

    PasteChordChooser(const SettingsSource& settings, WindowClassNames focused_window);

    // Never throws. A `paste_shortcut` that is not a text or not one of the known values logs a
    // warning and means "auto".
    platform::PasteChord choose() const;

    static constexpr const char* SETTING = keys::paste_shortcut.name;

  private:
    platform::PasteShortcut _shortcut_setting() const;

    const SettingsSource& settings_;
    WindowClassNames focused_window_;
    Logger log_{"paste_controller"};
};

}  // namespace mirelo
