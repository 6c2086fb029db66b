# Owner-only folders and files (settings folder, logs): the creation mode on Linux and macOS; on
# Windows the profile's ACL already keeps them private.
mirelo_platform_sources(
  POSIX posix/private_files.cpp
  WINDOWS windows/private_files_windows.cpp)
