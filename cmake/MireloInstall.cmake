# Installation as a Linux desktop program and its Debian package (cpack -G DEB, see
# scripts/package). Layout under the prefix:
#   bin/mirelo                                     the program
#   share/mirelo/resources/{style.qss,icon.png}    found by the program relative to bin/
#   share/applications/<id>.desktop                the desktop entry
#   share/icons/hicolor/256x256/apps/<id>.png      the icon for menus and launchers
#   share/metainfo/<id>.metainfo.xml               the software centre's description (AppStream)
#   share/man/man1/mirelo.1.gz                     the manual page
#   share/doc/mirelo/{copyright,changelog.gz}      what Debian expects of every package
if(NOT UNIX OR APPLE)
  return()
endif()

# One reverse-domain id for the desktop entry, the icon and the autostart entry: taken from the
# launch-at-login code so that the three can never disagree.
set(_launch_header ${PROJECT_SOURCE_DIR}/src/platform/launch_at_login.h)
file(STRINGS ${_launch_header} _id_line REGEX "LAUNCH_AT_LOGIN_ID = \"[^\"]+\"")
if(NOT _id_line MATCHES "LAUNCH_AT_LOGIN_ID = \"([^\"]+)\"")
  message(FATAL_ERROR "${_launch_header} names no LAUNCH_AT_LOGIN_ID")
endif()
set(MIRELO_APP_ID "${CMAKE_MATCH_1}")

set(MIRELO_PACKAGE_CONTACT "Mirelo developers <mirelo@example.org>")
set(_staging ${CMAKE_BINARY_DIR}/install-files)

install(TARGETS mirelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${MIRELO_BUILD_RESOURCES_DIR}/style.qss ${MIRELO_BUILD_RESOURCES_DIR}/icon.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mirelo/resources)
install(FILES ${MIRELO_BUILD_RESOURCES_DIR}/icon.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
  RENAME ${MIRELO_APP_ID}.png)

# Exec names the installed program by its absolute path, known only at install time (cpack
# installs under /usr, `cmake --install --prefix` elsewhere): KWin lends its fake input (the paste
# key on KDE) only when the canonical path of Exec's program is the executable itself, and a bare
# name would resolve against KWin's own working folder. The placeholder survives this step.
set(MIRELO_EXEC "@MIRELO_EXEC@")
file(CONFIGURE OUTPUT ${_staging}/${MIRELO_APP_ID}.desktop.in @ONLY CONTENT [=[
[Desktop Entry]
Type=Application
Version=1.4
Name=Mirelo
GenericName=Voice Input
GenericName[ja]=音声入力
Comment=Push-to-talk Japanese dictation into any application
Comment[ja]=ホットキーを押している間に話した日本語を、使っているアプリに入力します
Exec=@MIRELO_EXEC@
Icon=@MIRELO_APP_ID@
Terminal=false
Categories=Utility;Accessibility;
Keywords=dictation;speech;voice;Japanese;音声入力;
StartupNotify=false
StartupWMClass=mirelo
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
]=])
install(CODE "
  set(MIRELO_ENTRY_TEMPLATE \"${_staging}/${MIRELO_APP_ID}.desktop.in\")
  set(MIRELO_ENTRY_OUTPUT \"${_staging}/${MIRELO_APP_ID}.desktop\")
  set(MIRELO_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/MireloDesktopEntry.cmake\")")
install(FILES ${_staging}/${MIRELO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The day of the build (SOURCE_DATE_EPOCH, when set, fixes it for reproducible packages).
string(TIMESTAMP _today "%a, %d %b %Y 00:00:00 +0000" UTC)
string(TIMESTAMP MIRELO_RELEASE_DATE "%Y-%m-%d" UTC)

set(_linux_files ${PROJECT_SOURCE_DIR}/resources/linux)
configure_file(${_linux_files}/com.mirelo.app.metainfo.xml.in
  ${_staging}/${MIRELO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_staging}/${MIRELO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
configure_file(${_linux_files}/mirelo.1.in ${_staging}/mirelo.1 @ONLY)
file(CONFIGURE OUTPUT ${_staging}/changelog @ONLY CONTENT [=[
mirelo (@PROJECT_VERSION@) unstable; urgency=medium

  * Release @PROJECT_VERSION@.

 -- @MIRELO_PACKAGE_CONTACT@  @_today@
]=])
file(CONFIGURE OUTPUT ${_staging}/copyright @ONLY CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mirelo
Upstream-Contact: @MIRELO_PACKAGE_CONTACT@

Files: *
Copyright: 2024 Mirelo developers
License: MIT
 Permission is hereby granted, free of charge, to any person obtaining a copy of this software
 and associated documentation files (the "Software"), to deal in the Software without
 restriction, including without limitation the rights to use, copy, modify, merge, publish,
 distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
 Software is furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in all copies or
 substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
 BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
 NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
 DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
 OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
]=])

# Debian wants the changelog compressed with gzip -9n (no name, no time stamp inside).
add_custom_command(
  OUTPUT ${_staging}/changelog.gz
  COMMAND sh -c "gzip -9nc changelog > changelog.gz"
  WORKING_DIRECTORY ${_staging}
  DEPENDS ${_staging}/changelog
  VERBATIM)
add_custom_command(
  OUTPUT ${_staging}/mirelo.1.gz
  COMMAND sh -c "gzip -9nc mirelo.1 > mirelo.1.gz"
  WORKING_DIRECTORY ${_staging}
  DEPENDS ${_staging}/mirelo.1
  VERBATIM)
add_custom_target(mirelo_package_docs ALL DEPENDS ${_staging}/changelog.gz ${_staging}/mirelo.1.gz)
install(FILES ${_staging}/mirelo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_staging}/copyright ${_staging}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mirelo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelo)
set(CPACK_PACKAGE_VENDOR "Mirelo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MIRELO_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program links, as dpkg-shlibdeps finds them, plus the ALSA plug-in through
# which PortAudio reaches the sound server (PulseAudio or PipeWire).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's wayland platform for Wayland sessions; there the clipboard goes through wl-copy and
# wl-paste and, on wlroots compositors, the paste key through wtype. dpkg-shlibdeps cannot see
# a plug-in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2-plugins, qt6-wayland")
# The windows are Japanese with bold titles and a few emoji marks: a Japanese font with real bold
# weights and a colour emoji font draw them as intended.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gnome-keyring | kwalletmanager, wl-clipboard, wtype, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "push-to-talk Japanese dictation from the system tray
Mirelo lives in the system tray. While a global hotkey is held it
records the microphone, sends the recording to a cloud speech-to-text
service, cleans up the Japanese text and pastes it into the application
that has the keyboard focus. A small floating window shows the
recording level and the result.")
include(CPack)
