# Blocking pop-ups before any window, and the feedback sound (Windows: windows/).
if(UNIX)
  # The osascript command line is plain text work, built (and unit-tested) everywhere.
  target_sources(mirelo_platform PRIVATE portable/popups_script.cpp posix/popups_sound_qt.cpp)
endif()
if(APPLE)
  target_sources(mirelo_platform PRIVATE macos/popups_macos.cpp)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE linux/popups_linux.cpp linux/popups_linux_display.cpp)
endif()
