# Whether a display is there before the Qt application is made: X11 or Wayland on Linux; always
# on macOS and Windows.
mirelo_platform_sources(
  LINUX linux/display_linux.cpp
  MACOS portable/display_always_present.cpp
  WINDOWS portable/display_always_present.cpp
  LINUX_LIBS PkgConfig::X11LIBS)
