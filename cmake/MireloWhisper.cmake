# whisper.cpp and ggml, static, for the local speech recogniser: the target mirelo::whisper.
# MIRELO_WHISPER_PREFIX names an installed prefix; left empty, configure runs
# scripts/build-whisper (--windows in the cross build), which builds into its cache once and
# reuses that folder afterwards, and takes the prefix from its last line of output.
set(MIRELO_WHISPER_PREFIX "" CACHE PATH
  "whisper.cpp + ggml, static (empty: scripts/build-whisper builds them into its cache)")

set(mirelo_whisper_script ${PROJECT_SOURCE_DIR}/scripts/build-whisper)
# An edit of the script (another version, other flags) configures again and so rebuilds.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${mirelo_whisper_script})

if(MIRELO_WHISPER_PREFIX)
  set(mirelo_whisper_root ${MIRELO_WHISPER_PREFIX})
else()
  set(mirelo_whisper_args)
  if(WIN32)
    list(APPEND mirelo_whisper_args --windows)
  endif()
  set(mirelo_whisper_log ${CMAKE_BINARY_DIR}/whisper-build.log)
  message(STATUS "whisper.cpp: scripts/build-whisper ${mirelo_whisper_args} (log: ${mirelo_whisper_log})")
  execute_process(COMMAND ${mirelo_whisper_script} ${mirelo_whisper_args}
    OUTPUT_FILE ${mirelo_whisper_log} ERROR_FILE ${mirelo_whisper_log}
    RESULT_VARIABLE mirelo_whisper_status)
  file(STRINGS ${mirelo_whisper_log} mirelo_whisper_lines)
  if(NOT mirelo_whisper_status EQUAL 0)
    list(LENGTH mirelo_whisper_lines count)
    math(EXPR first "${count} - 40")
    if(first LESS 0)
      set(first 0)
    endif()
    list(SUBLIST mirelo_whisper_lines ${first} 40 tail)
    list(JOIN tail "\n" tail)
    message(FATAL_ERROR "${tail}\nscripts/build-whisper failed (${mirelo_whisper_status}); "
      "log: ${mirelo_whisper_log}")
  endif()
  list(GET mirelo_whisper_lines -1 mirelo_whisper_root)
  message(STATUS "whisper.cpp: ${mirelo_whisper_root}")
endif()

# Link order: each library before those it uses (whisper → ggml's backend registry → the CPU
# backend → ggml's core).
set(mirelo_whisper_libraries whisper ggml ggml-cpu ggml-base)
set(mirelo_whisper_files)
foreach(library IN LISTS mirelo_whisper_libraries)
  # ggml names its archives without the "lib" prefix for mingw-w64 (ggml.a beside libwhisper.a).
  set(file ${mirelo_whisper_root}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}${library}${CMAKE_STATIC_LIBRARY_SUFFIX})
  if(NOT EXISTS ${file} AND WIN32)
    set(file ${mirelo_whisper_root}/lib/${library}${CMAKE_STATIC_LIBRARY_SUFFIX})
  endif()
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${mirelo_whisper_root} lacks lib/${library}: run scripts/build-whisper")
  endif()
  list(APPEND mirelo_whisper_files ${file})
endforeach()
foreach(header whisper.h ggml.h ggml-cpu.h ggml-backend.h)
  if(NOT EXISTS ${mirelo_whisper_root}/include/${header})
    message(FATAL_ERROR "${mirelo_whisper_root} lacks include/${header}: run scripts/build-whisper")
  endif()
endforeach()

add_library(mirelo::whisper INTERFACE IMPORTED GLOBAL)
# SYSTEM: the project's warnings (errors in the dev build) are not for whisper.cpp's headers.
target_include_directories(mirelo::whisper SYSTEM INTERFACE ${mirelo_whisper_root}/include)
target_link_libraries(mirelo::whisper INTERFACE ${mirelo_whisper_files} Threads::Threads)
if(NOT WIN32)
  target_link_libraries(mirelo::whisper INTERFACE m)
endif()
# The licence that travels with a program that contains the library.
set(MIRELO_WHISPER_LICENSE ${mirelo_whisper_root}/licenses/whisper.cpp.txt)
