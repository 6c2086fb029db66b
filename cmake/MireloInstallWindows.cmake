# The Windows program as its zip ships it (scripts/package): everything in one folder, so it runs
# on a Windows machine without a Qt installation.
#   mirelo.exe, Qt6{Core,Gui,Widgets}.dll, the C++ runtime DLLs
#   platforms/qwindows.dll, styles/qwindowsvistastyle.dll
#   resources/{style.qss,icon.png}           found by the program beside itself
#   README.txt, LICENSES/                    how to run it; the licences of Qt, the runtime and
#                                            the static libraries (whisper.cpp among them)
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
# whisper.cpp and ggml are linked into mirelo.exe; their MIT licence travels with it.
install(FILES ${MIRELO_WHISPER_LICENSE} DESTINATION LICENSES)

# Windows editors expect CR LF.
file(READ ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt readme)
string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${CMAKE_BINARY_DIR}/install-files/README.txt "${readme}")
install(FILES ${CMAKE_BINARY_DIR}/install-files/README.txt DESTINATION .)
