# The focus target kept from the hotkey press to the paste, and the accessibility trust that the
# hotkey depends on: EWMH and XInput2 on Linux, AppKit and ApplicationServices (loaded at run
# time) on macOS (Windows needs neither).
if(APPLE)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/macos/frontmost_app_macos.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos/accessibility_macos.cpp)
  target_link_libraries(mirelo_platform PRIVATE ${CMAKE_DL_LIBS} objc)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/active_window_x11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/window_class_x11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/accessibility_linux.cpp)
endif()
