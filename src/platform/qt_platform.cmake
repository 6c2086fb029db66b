# Options for Qt's platform plugin set before the application starts: the font database on
# Windows, nothing elsewhere.
mirelo_platform_sources(
  LINUX portable/qt_platform_options_none.cpp
  MACOS portable/qt_platform_options_none.cpp
  WINDOWS windows/qt_platform_options_windows.cpp)
