# The paste chord. The osascript runner is plain Qt and built everywhere so its failure paths are
# tested here; XTest sends the chord on Linux, osascript on macOS (Windows: src/platform/windows/).
target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/osascript_paste.cpp)
if(APPLE)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/macos/osascript_paste_input.cpp)
elseif(UNIX)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/xtest_synthetic_input.cpp)
endif()
# Which chord pastes into which window (a table any build can test).
target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/paste_chord.cpp)
