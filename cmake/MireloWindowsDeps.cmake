# The libraries of the whole Windows program, from the folder scripts/build-windows-deps fills
# (MIRELO_WINDOWS_DEPS): Qt as DLLs, PortAudio and libcurl static, spdlog, fmt and nlohmann-json
# header-only. Defines the same target names as the Linux build, so the components' CMake files
# serve both.
set(MIRELO_QT_DIR ${MIRELO_WINDOWS_DEPS}/qt)
foreach(required qt/lib/cmake/Qt6/Qt6Config.cmake portaudio/lib/libportaudio.a
                 curl/lib/cmake/CURL/CURLConfig.cmake headers/include/spdlog/spdlog.h)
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
find_package(Threads REQUIRED)

add_library(PkgConfig::PORTAUDIO INTERFACE IMPORTED)
target_include_directories(PkgConfig::PORTAUDIO INTERFACE ${MIRELO_WINDOWS_DEPS}/portaudio/include)
target_link_libraries(PkgConfig::PORTAUDIO INTERFACE
  ${MIRELO_WINDOWS_DEPS}/portaudio/lib/libportaudio.a winmm dsound setupapi ole32 uuid)

set(header_dir ${MIRELO_WINDOWS_DEPS}/headers/include)
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${header_dir})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_include_directories(spdlog::spdlog INTERFACE ${header_dir})
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${header_dir})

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
