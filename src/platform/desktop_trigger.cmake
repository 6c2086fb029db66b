# Whether the desktop's own key binding reaches the program, asked once the desktop has answered.
mirelo_platform_sources(
  PORTABLE portable/sway_config_bindings.cpp
  LINUX linux/desktop_trigger_reach_linux.cpp
  MACOS portable/desktop_trigger_reach_everywhere.cpp
  WINDOWS portable/desktop_trigger_reach_everywhere.cpp)
