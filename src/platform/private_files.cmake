# Owner-only folders and files: the settings folder and the logs (the creation mode), and the
# dictation history's files, written durably. POSIX calls on Linux and macOS; on Windows the
# profile's ACL already keeps the folders private.
mirelo_platform_sources(
  PORTABLE portable/private_temp_name.cpp
  POSIX posix/private_files.cpp posix/private_files_posix.cpp
  WINDOWS windows/private_files_windows.cpp)
