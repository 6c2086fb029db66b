# Launch at login: the registration texts are portable; the registration itself is an XDG
# autostart entry on Linux and a launch agent on macOS (Windows: src/platform/windows/).
target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/launch_agent_plist.cpp)
if(APPLE)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/launch_agent.cpp)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/launch_at_login_linux.cpp)
endif()
