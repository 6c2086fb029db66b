# spdlog, fmt and nlohmann-json for the Windows cross build. Debian has no mingw-w64 builds of
# them, but the host's headers serve: nlohmann-json is header-only, and spdlog and fmt are
# compiled once from their headers into small static libraries (host-header-libraries/). Only
# their own folders are offered, through links in the build folder: /usr/include itself would put the host's C library headers before mingw-w64's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-header-libraries)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_folder spdlog fmt nlohmann)
  if(NOT EXISTS /usr/include/${_folder})
    message(FATAL_ERROR "/usr/include/${_folder} is missing (scripts/install-deps installs it)")
  endif()
  file(CREATE_LINK /usr/include/${_folder} ${_host_headers}/${_folder} SYMBOLIC)
endforeach()

add_library(mirelo_host_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/host-header-libraries/fmt_compiled.cpp)
target_include_directories(mirelo_host_fmt SYSTEM PUBLIC ${_host_headers})
add_library(fmt::fmt ALIAS mirelo_host_fmt)

add_library(mirelo_host_spdlog STATIC
  ${CMAKE_CURRENT_LIST_DIR}/host-header-libraries/spdlog_compiled.cpp)
target_compile_definitions(mirelo_host_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_link_libraries(mirelo_host_spdlog PUBLIC mirelo_host_fmt)
add_library(spdlog::spdlog ALIAS mirelo_host_spdlog)

add_library(mirelo_host_nlohmann_json INTERFACE)
target_include_directories(mirelo_host_nlohmann_json SYSTEM INTERFACE ${_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS mirelo_host_nlohmann_json)
