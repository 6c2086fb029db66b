# Whether translucent windows can be shown: the X11 compositing-manager selection on Linux; macOS
# always composites.
if(UNIX AND NOT APPLE)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/compositor_x11.cpp)
else()
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/compositor_always.cpp)
endif()
