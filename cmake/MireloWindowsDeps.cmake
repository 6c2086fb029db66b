# The libraries of the whole Windows program, from the set folder scripts/build-windows-deps
# makes (MIRELO_WINDOWS_DEPS): Qt as DLLs; PortAudio, libcurl, libFLAC, libopus and libopusenc
# static. spdlog, fmt and nlohmann-json come from the host's headers (MireloHostHeaderLibraries).
# Defines the same target names as the Linux build, so the components' CMake files serve both.
set(MIRELO_QT_DIR ${MIRELO_WINDOWS_DEPS}/qt)
# A new set (a library rebuilt) must not be mixed with package folders found in an older one.
get_filename_component(sets_folder ${MIRELO_WINDOWS_DEPS} DIRECTORY)
get_cmake_property(cached CACHE_VARIABLES)
foreach(variable IN LISTS cached)
  string(FIND "${${variable}}" "${sets_folder}/set-" in_a_set)
  string(FIND "${${variable}}/" "${MIRELO_WINDOWS_DEPS}/" in_this_set)
  if(in_a_set EQUAL 0 AND NOT in_this_set EQUAL 0)
    unset(${variable} CACHE)
  endif()
endforeach()
foreach(required .complete qt/lib/cmake/Qt6/Qt6Config.cmake portaudio/lib/libportaudio.a
                 curl/lib/cmake/CURL/CURLConfig.cmake flac/lib/libFLAC.a opus/lib/libopusenc.a)
  if(NOT EXISTS ${MIRELO_WINDOWS_DEPS}/${required})
    message(FATAL_ERROR "${MIRELO_WINDOWS_DEPS} lacks ${required}: run scripts/build-windows-deps")
  endif()
endforeach()

# Qt's own tools (moc, rcc, uic) come from the host's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
list(PREPEND CMAKE_FIND_ROOT_PATH ${MIRELO_WINDOWS_DEPS}/qt ${MIRELO_WINDOWS_DEPS}/curl)
list(PREPEND CMAKE_PREFIX_PATH ${MIRELO_WINDOWS_DEPS}/qt ${MIRELO_WINDOWS_DEPS}/curl)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
find_package(CURL REQUIRED CONFIG)

# The static libraries under the names the Linux build's pkg-config gives them.
function(mirelo_windows_static_library name folder)
  cmake_parse_arguments(ARG "" "" "INCLUDES;LIBRARIES;DEFINITIONS" ${ARGN})
  set(root ${MIRELO_WINDOWS_DEPS}/${folder})
  add_library(PkgConfig::${name} INTERFACE IMPORTED GLOBAL)
  list(TRANSFORM ARG_INCLUDES PREPEND ${root}/)
  target_include_directories(PkgConfig::${name} SYSTEM INTERFACE ${ARG_INCLUDES})
  foreach(library IN LISTS ARG_LIBRARIES)
    if(library MATCHES "^lib/")
      set(library ${root}/${library})
    endif()
    target_link_libraries(PkgConfig::${name} INTERFACE ${library})
  endforeach()
  target_compile_definitions(PkgConfig::${name} INTERFACE ${ARG_DEFINITIONS})
endfunction()

mirelo_windows_static_library(PORTAUDIO portaudio INCLUDES include
  LIBRARIES lib/libportaudio.a winmm dsound setupapi ole32 uuid)
# FLAC__NO_DLL: the headers otherwise declare every function as imported from a DLL.
mirelo_windows_static_library(FLAC flac INCLUDES include LIBRARIES lib/libFLAC.a
  DEFINITIONS FLAC__NO_DLL)
mirelo_windows_static_library(OPUSENC opus INCLUDES include/opus
  LIBRARIES lib/libopusenc.a lib/libopus.a)

# The DLLs a program of this build needs beside it (or on WINEPATH under Wine).
set(MIRELO_WINDOWS_DLL_DIRS ${MIRELO_QT_DIR}/bin ${MIRELO_WINDOWS_DEPS}/runtime)

# Programs of this build run under Wine (tests, and the icon renderer at build time) with those
# folders on their DLL search path.
list(JOIN MIRELO_WINDOWS_DLL_DIRS ":" dll_path)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env "MIRELO_WINE_DLL_DIRS=${dll_path}"
  ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# Qt's DLLs use the C++ runtime as DLLs; the program shares that runtime instead of carrying a
# second, static copy (the toolchain links statically for the Windows layer on its own).
string(REPLACE "-static" "" CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS}")
