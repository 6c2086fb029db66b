# The Wayland session: trigger sources instead of the X11 hook (sway IPC, the command service on
# the session bus), wl-copy/wl-paste and wtype instead of QClipboard and XTest, sway IPC for the
# focus. The trigger hook and the session choice are pure and built on every Unix.
target_sources(mirelo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/portable/trigger_hook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portable/wayland_session_choice.cpp)
if(UNIX AND NOT APPLE)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/command_service_dbus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/focus_sway.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/helper_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/keyboard_hook_sway.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/paste_wayland.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/session_dispatch_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/sway_ipc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/wayland_backends_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/wayland_globals.cpp)
  # The command service's object is a QObject whose slots the bus calls.
  set_target_properties(mirelo_platform PROPERTIES AUTOMOC ON)
  target_link_libraries(mirelo_platform PRIVATE Qt6::DBus PkgConfig::WAYLAND_CLIENT
    nlohmann_json::nlohmann_json)
else()
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/wayland_unavailable.cpp)
endif()
