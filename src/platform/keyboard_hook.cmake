# Global keyboard hook. The key tables are pure and built everywhere (the settings window's key
# capture and the tests use them); the hook itself is XInput2 on Linux, a Quartz event tap on
# macOS and WH_KEYBOARD_LL on Windows (with the one-key capture of the settings window). The X
# keymap lookup is shared by the X11 hook and the settings window's capture.
mirelo_platform_sources(
  PORTABLE portable/linux_key_table.cpp portable/mac_key_table.cpp
  LINUX linux/keyboard_hook_x11.cpp linux/x11_keymap.cpp
  MACOS macos/keyboard_hook_macos.cpp portable/x11_keymap_none.cpp
  WINDOWS windows/keyboard_hook_windows.cpp windows/key_translation.cpp windows/menu_mask.cpp
          windows/one_shot_key_capture.cpp portable/x11_keymap_none.cpp
  LINUX_LIBS PkgConfig::X11LIBS
  MACOS_LIBS ${CMAKE_DL_LIBS}
  WINDOWS_LIBS user32)
