# Global keyboard hook. The key tables are pure and built everywhere (the settings window's key
# capture and the tests use them); the hook itself is XInput2 on Linux and a Quartz event tap on
# macOS (Windows: src/platform/windows/). The X keymap lookup is shared by the X11 hook and the
# settings window's capture.
target_sources(mirelo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/portable/linux_key_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portable/mac_key_table.cpp)
if(APPLE)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/macos/keyboard_hook_macos.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos/x11_keymap_macos.cpp)
  target_link_libraries(mirelo_platform PRIVATE ${CMAKE_DL_LIBS})
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/keyboard_hook_x11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/x11_keymap.cpp)
endif()
