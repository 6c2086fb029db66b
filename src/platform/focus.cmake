# The focus target kept from the hotkey press (or the opening of the tray menu or the history
# window) to the paste, and the accessibility trust that the hotkey depends on: EWMH and XInput2
# on Linux, AppKit and ApplicationServices (loaded at run time) on macOS, the foreground window
# on Windows (whose low-level hook needs no permission).
mirelo_platform_sources(
  LINUX linux/active_window_x11.cpp linux/window_class_x11.cpp linux/accessibility_linux.cpp
  MACOS macos/frontmost_app_macos.cpp macos/accessibility_macos.cpp
  WINDOWS windows/active_window_windows.cpp windows/accessibility_windows.cpp
  LINUX_LIBS PkgConfig::X11LIBS
  MACOS_LIBS ${CMAKE_DL_LIBS} objc)
