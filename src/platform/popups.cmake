# Blocking pop-ups before any window, and the feedback sound (Windows: windows/).
if(UNIX)
  # The osascript command line is plain text work, built (and unit-tested) everywhere.
  target_sources(mirelo_platform PRIVATE macos/popups_script.cpp posix/sound_qt.cpp)
endif()
if(APPLE)
  target_sources(mirelo_platform PRIVATE macos/popups.cpp)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE linux/popups.cpp linux/popups_display.cpp)
endif()
