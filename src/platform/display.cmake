# Whether a display is there before the Qt application is made: X11 or Wayland on Linux; always
# on macOS and Windows (windows/ lists the same portable file).
if(APPLE)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/display_always_present.cpp)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/display_linux.cpp)
endif()
