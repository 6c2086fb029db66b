# The focus target kept from the hotkey press to the paste, and the accessibility trust that the
# hotkey depends on: EWMH and XInput2 on Linux, AppKit and ApplicationServices (loaded at run
# time) on macOS (Windows needs neither).
mirelo_platform_sources(
  LINUX linux/active_window_x11.cpp linux/window_class_x11.cpp linux/accessibility_linux.cpp
  MACOS macos/frontmost_app_macos.cpp macos/accessibility_macos.cpp
  LINUX_LIBS PkgConfig::X11LIBS
  MACOS_LIBS ${CMAKE_DL_LIBS} objc)
