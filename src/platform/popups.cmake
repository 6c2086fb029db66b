# Blocking pop-ups before any window, and the feedback sound. The osascript command line is
# plain text work, built (and unit-tested) everywhere.
mirelo_platform_sources(
  PORTABLE portable/popups_script.cpp
  POSIX posix/popups_sound_qt.cpp
  LINUX linux/popups_linux.cpp linux/popups_linux_display.cpp
  MACOS macos/popups_macos.cpp
  WINDOWS windows/popups_windows.cpp
  LINUX_LIBS PkgConfig::X11LIBS
  WINDOWS_LIBS user32)
