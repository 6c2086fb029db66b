# The Wayland session: trigger sources instead of the X11 hook (sway IPC, the command service on
# the session bus), wl-copy/wl-paste and wtype instead of QClipboard and XTest, sway IPC for the
# focus. The trigger hook and the session choice are pure and built everywhere; macOS and Windows
# have no such session.
target_sources(mirelo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/portable/trigger_hook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portable/wayland_session_choice.cpp)
if(UNIX AND NOT APPLE)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
  pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
  find_program(MIRELO_WAYLAND_SCANNER wayland-scanner REQUIRED)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/command_service_dbus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/focus_kwin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/focus_sway.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/helper_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/keyboard_hook_portal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/keyboard_hook_sway.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/paste_virtual_keyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/paste_wayland.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/session_dispatch_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/sway_ipc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/wayland_backends_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/wayland_globals.cpp)
  set(_gen ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
  file(MAKE_DIRECTORY ${_gen})
  target_include_directories(mirelo_platform PRIVATE ${_gen})
  # The virtual-keyboard protocol (the paste key on wlroots compositors), kept with the sources.
  set(_vk_xml ${CMAKE_CURRENT_LIST_DIR}/linux/protocols/virtual-keyboard-unstable-v1.xml)
  add_custom_command(
    OUTPUT ${_gen}/virtual-keyboard-unstable-v1-client-protocol.h
      ${_gen}/virtual-keyboard-unstable-v1-protocol.c
    COMMAND ${MIRELO_WAYLAND_SCANNER} client-header ${_vk_xml}
      ${_gen}/virtual-keyboard-unstable-v1-client-protocol.h
    COMMAND ${MIRELO_WAYLAND_SCANNER} private-code ${_vk_xml}
      ${_gen}/virtual-keyboard-unstable-v1-protocol.c
    DEPENDS ${_vk_xml} VERBATIM)
  target_sources(mirelo_platform PRIVATE ${_gen}/virtual-keyboard-unstable-v1-protocol.c
    ${_gen}/virtual-keyboard-unstable-v1-client-protocol.h)
  # KWin's fake-input protocol (the paste key on KDE), generated from plasma-wayland-protocols.
  find_package(PlasmaWaylandProtocols QUIET)
  if(PlasmaWaylandProtocols_FOUND)
    set(_xml ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml)
    add_custom_command(OUTPUT ${_gen}/fake-input-client-protocol.h ${_gen}/fake-input-protocol.c
      COMMAND ${MIRELO_WAYLAND_SCANNER} client-header ${_xml} ${_gen}/fake-input-client-protocol.h
      COMMAND ${MIRELO_WAYLAND_SCANNER} private-code ${_xml} ${_gen}/fake-input-protocol.c
      DEPENDS ${_xml} VERBATIM)
    target_sources(mirelo_platform PRIVATE ${_gen}/fake-input-protocol.c
      ${_gen}/fake-input-client-protocol.h ${CMAKE_CURRENT_LIST_DIR}/linux/paste_kwin_fake_input.cpp)
  else()
    message(STATUS "plasma-wayland-protocols missing: no KWin fake-input paste")
    target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/paste_kwin_unavailable.cpp)
  endif()
  # The command service's object is a QObject whose slots the bus calls.
  set_target_properties(mirelo_platform PROPERTIES AUTOMOC ON)
  target_link_libraries(mirelo_platform PRIVATE Qt6::DBus PkgConfig::WAYLAND_CLIENT PkgConfig::XKBCOMMON
    nlohmann_json::nlohmann_json)
else()
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/wayland_unavailable.cpp)
endif()
