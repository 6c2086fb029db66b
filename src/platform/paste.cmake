# The paste chord. The AppleScript text is portable, and the osascript runner is plain Qt, built
# on Linux too so its failure paths are tested here; XTest sends the chord on Linux, osascript on
# macOS, SendInput on Windows.
mirelo_platform_sources(
  PORTABLE portable/paste_script.cpp portable/paste_chord.cpp
  POSIX macos/osascript_paste.cpp
  LINUX linux/paste_x11.cpp
  MACOS macos/paste_macos.cpp
  WINDOWS windows/paste_windows.cpp
  LINUX_LIBS PkgConfig::X11LIBS
  WINDOWS_LIBS user32)
