# Owner-only files written durably (the dictation history): POSIX calls on Linux and macOS.
if(UNIX)
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/posix/private_files_posix.cpp)
endif()
