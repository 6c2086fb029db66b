#pragma once
// A system tray for the rig, which has none: it owns the screen's tray selection, takes in the
// icon window a program docks (the XEmbed tray protocol) and opens the icon's menu with a right
// click, so a test can choose menu entries the way a user does.

#include <X11/Xlib.h>

#include <chrono>

namespace mirelo::testing {

class TrayHost {
  public:
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ok() const { return display_ != nullptr && manager_ != 0; }
    // Waits for a program's dock request and embeds its icon; false when none came in time.
    bool wait_for_icon(std::chrono::milliseconds limit);
    // Right-clicks the icon, then moves down `entries` selectable menu entries and presses
    // Return.
    void choose_menu_entry(int entries);

  private:
    Display* display_ = nullptr;
    Window manager_ = 0;
    Window icon_ = 0;
    int icon_x_ = 0;
};

}  // namespace mirelo::testing
