# Single-instance guard: a flock lock file on Linux and macOS, a named mutex on Windows.
mirelo_platform_sources(
  POSIX posix/instance_lock.cpp
  WINDOWS windows/single_instance_windows.cpp)
