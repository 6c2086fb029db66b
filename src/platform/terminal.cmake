# Whether a standard stream is a terminal (the command line's progress bar).
mirelo_platform_sources(
  POSIX posix/terminal_posix.cpp
  WINDOWS windows/terminal_windows.cpp)
