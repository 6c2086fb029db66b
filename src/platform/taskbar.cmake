# Leaving helper windows out of taskbars and pagers: the EWMH window states on X11, nothing on
# macOS and Windows.
mirelo_platform_sources(
  LINUX linux/taskbar_x11.cpp
  LINUX_LIBS PkgConfig::X11LIBS
  MACOS portable/taskbar_none.cpp
  WINDOWS portable/taskbar_none.cpp)
