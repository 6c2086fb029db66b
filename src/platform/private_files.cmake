# The user's own files: where they live, owner-only folders and files (the settings folder, the
# logs, the history, the models), and the durable writes every store uses, written once over the
# C runtime's descriptors. POSIX calls on Linux and macOS; on Windows the profile's ACL already
# keeps the folders private.
mirelo_platform_sources(
  PORTABLE portable/durable_writes.cpp
  POSIX posix/private_files.cpp posix/file_calls_posix.cpp
  WINDOWS windows/private_files_windows.cpp windows/file_calls_windows.cpp)
