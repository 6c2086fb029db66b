# Application activation and the floating window level: the Objective-C runtime on macOS, nothing
# on Linux (Windows: Qt alone).
if(APPLE)
  target_sources(mirelo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/macos/objc_runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos/app_activation_macos.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos/window_level_macos.cpp)
else()
  target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/app_windows_none.cpp)
endif()

# The macOS sources are compiled (never linked) on other systems too, so a change that breaks
# them shows in every build, not first on a Mac. They reach Apple's frameworks at run time, so
# they need no Apple headers.
if(NOT APPLE)
  file(GLOB macos_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/macos/*.cpp)
  add_library(mirelo_macos_compile_check OBJECT ${macos_sources})
  target_include_directories(mirelo_macos_compile_check PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(mirelo_macos_compile_check PRIVATE mirelo_options Qt6::Widgets)
endif()
