# Single-instance guard: a flock lock file on Linux and macOS (the Windows mutex lives in windows/).
if(UNIX)
  target_sources(mirelo_platform PRIVATE posix/instance_lock.cpp)
endif()
