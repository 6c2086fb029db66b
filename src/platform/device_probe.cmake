# Audio device probe and the muting of the sound libraries' own messages (Windows:
# src/platform/windows/).
if(APPLE)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/device_change_probe_macos.cpp)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/device_change_probe_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/alsa_quiet.cpp)
  target_link_libraries(mirelo_platform PRIVATE ${CMAKE_DL_LIBS})
endif()
