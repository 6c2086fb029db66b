#pragma once
// The words the windows use for things of the desktop the program runs on: where the tray icon
// sits, when launch at login happens, which key names the keyboard shows, where the permission
// for the hotkey is given. macOS and Windows have their own; a Linux desktop is told in its own
// terms instead of the Mac's. Log lines never use these. Standard types only.

#include <string>

namespace mirelo::platform {

enum class Desktop { windows, macos, linux_desktop };

// The desktop this build runs on.
constexpr Desktop current_desktop() {
#if defined(_WIN32)
    return Desktop::windows;
#elif defined(__APPLE__)
    return Desktop::macos;
#else
    return Desktop::linux_desktop;
#endif
}

struct DesktopWording {
    // Where the tray icon sits, as in "…のマイクアイコンから".
    std::string tray_area;
    // The launch-at-login card of the settings window.
    std::string startup_description;
    std::string startup_check;
    // Key names as the keyboard labels them: the Mac's (Option, Command) or the PC's (Alt, Ctrl).
    bool mac_key_names = false;
    // The balloon shown when the hotkey cannot observe the keyboard.
    std::string hotkey_permission_title;
    std::string hotkey_permission_text;
};

const DesktopWording& desktop_wording(Desktop desktop = current_desktop());

}  // namespace mirelo::platform
