# Launch at login: the registration texts are portable; the registration itself is an XDG
# autostart entry on Linux, a launch agent on macOS and a Startup-folder shortcut on Windows.
mirelo_platform_sources(
  PORTABLE portable/launch_agent_plist.cpp
  LINUX linux/launch_at_login_linux.cpp
  MACOS macos/launch_agent.cpp macos/launch_at_login_macos.cpp
  WINDOWS windows/launch_at_login_windows.cpp windows/startup_shortcut.cpp
  WINDOWS_LIBS ole32 oleaut32 uuid shell32)
