# The Windows program as its zip ships it (scripts/package): everything in one folder, so it runs
# on a Windows machine without a Qt installation.
#   mirelo.exe, Qt6{Core,Gui,Widgets}.dll, the C++ runtime DLLs
#   platforms/qwindows.dll, styles/qwindowsvistastyle.dll
#   resources/{style.qss,icon.png}           found by the program beside itself
#   README.txt                               how to run it (Japanese, then English)
#   THIRD-PARTY-NOTICES.txt, LICENSES/       the notices and licences of everything in the zip,
#                                            and how to replace Qt
# Qt is linked as DLLs: a user may replace them with another build of the same Qt version.
if(NOT WIN32 OR NOT TARGET mirelo)
  return()
endif()

install(TARGETS mirelo RUNTIME DESTINATION .)
foreach(module Core Gui Widgets)
  install(FILES ${MIRELO_QT_DIR}/bin/Qt6${module}.dll DESTINATION .)
endforeach()
install(DIRECTORY ${MIRELO_WINDOWS_DEPS}/runtime/ DESTINATION . FILES_MATCHING PATTERN "*.dll")
install(FILES ${MIRELO_QT_DIR}/plugins/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${MIRELO_QT_DIR}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles)
install(FILES ${MIRELO_BUILD_RESOURCES_DIR}/style.qss ${MIRELO_BUILD_RESOURCES_DIR}/icon.png
  DESTINATION resources)
install(DIRECTORY ${MIRELO_WINDOWS_DEPS}/licenses/ DESTINATION LICENSES)
# The notices of every library in the zip, from the sources this build used (scripts/windows-notices;
# the stage's test windows_program.notices checks that they cover the DLLs and the link line).
get_filename_component(whisper_prefix ${MIRELO_WHISPER_LICENSE} DIRECTORY)
get_filename_component(whisper_prefix ${whisper_prefix} DIRECTORY)
set(notices ${CMAKE_BINARY_DIR}/install-files/THIRD-PARTY-NOTICES.txt)
add_custom_command(
  OUTPUT ${notices}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-notices write --set ${MIRELO_WINDOWS_DEPS}
          --whisper ${whisper_prefix} --version ${PROJECT_VERSION} --output ${notices}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows-notices ${PROJECT_SOURCE_DIR}/scripts/build-windows-deps
          ${MIRELO_WINDOWS_DEPS}/licenses/SOURCES.txt ${MIRELO_WHISPER_LICENSE}
  COMMENT "Writing THIRD-PARTY-NOTICES.txt"
  VERBATIM)
add_custom_target(mirelo_windows_notices ALL DEPENDS ${notices})
install(FILES ${notices} DESTINATION .)
# whisper.cpp and ggml are linked into mirelo.exe; their MIT licence travels with it.
install(FILES ${MIRELO_WHISPER_LICENSE} DESTINATION LICENSES)

# Windows editors expect CR LF.
file(READ ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt readme)
string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${CMAKE_BINARY_DIR}/install-files/README.txt "${readme}")
install(FILES ${CMAKE_BINARY_DIR}/install-files/README.txt DESTINATION .)
