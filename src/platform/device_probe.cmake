# Audio device probe and the muting of the sound libraries' own messages: the sound device nodes
# and card list on Linux, the wave-in devices on Windows; macOS has no cheap signal yet.
mirelo_platform_sources(
  LINUX linux/device_change_probe_linux.cpp linux/alsa_quiet.cpp
  MACOS macos/device_change_probe_macos.cpp
  WINDOWS windows/device_change_probe_windows.cpp
  LINUX_LIBS PkgConfig::ALSA ${CMAKE_DL_LIBS}
  WINDOWS_LIBS winmm)
