# The cores and the allocator, for the local speech recogniser: /sys topology and glibc's
# malloc_trim on Linux, sysctl on macOS, the logical processor table on Windows.
mirelo_platform_sources(
  LINUX linux/machine_linux.cpp
  MACOS macos/machine_macos.cpp
  WINDOWS windows/machine_windows.cpp)
