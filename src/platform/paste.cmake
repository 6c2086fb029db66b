# The paste chord. The osascript runner is plain Qt and built everywhere so its failure paths are
# tested here; XTest sends the chord on Linux, osascript on macOS (Windows: src/platform/windows/).
target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/osascript_paste.cpp)
if(APPLE)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/paste_macos.cpp)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/paste_x11.cpp)
endif()
