# Global keyboard hook. The key tables are pure and built everywhere (the settings window's key
# capture and the tests use them); the hook itself is XInput2 on Linux and a Quartz event tap on
# macOS (Windows: src/platform/windows/).
target_sources(mirelo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/linux/linux_key_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/macos/mac_key_table.cpp)
if(APPLE)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/event_tap_hook.cpp)
  target_link_libraries(mirelo_platform PRIVATE ${CMAKE_DL_LIBS})
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/x11_keyboard_hook.cpp)
endif()
