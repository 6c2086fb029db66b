# The user's home directory and the file operations of the settings store's atomic save.
mirelo_platform_sources(
  POSIX posix/user_files_posix.cpp
  WINDOWS windows/user_files_windows.cpp)
