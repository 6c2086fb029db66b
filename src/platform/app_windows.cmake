# Application activation and the floating window level: the Objective-C runtime on macOS, nothing
# on Linux and Windows (Qt alone does it there).
mirelo_platform_sources(
  LINUX portable/app_windows_none.cpp
  MACOS macos/objc_runtime.cpp macos/app_activation_macos.cpp macos/window_level_macos.cpp
  WINDOWS portable/app_windows_none.cpp)

# The macOS sources are compiled (never linked) on Linux too, so a change that breaks them shows
# in every build, not first on a Mac. They reach Apple's frameworks at run time, so they need no
# Apple headers.
if(UNIX AND NOT APPLE)
  file(GLOB macos_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/macos/*.cpp)
  add_library(mirelo_macos_compile_check OBJECT ${macos_sources})
  target_include_directories(mirelo_macos_compile_check PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(mirelo_macos_compile_check PRIVATE mirelo_options Qt6::Widgets)
endif()
