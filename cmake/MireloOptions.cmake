# mirelo_options: the C++ standard, the warnings and Qt's strictness defines, carried by every target.
add_library(mirelo_options INTERFACE)
target_compile_features(mirelo_options INTERFACE cxx_std_20)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(mirelo_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(MIRELO_WERROR)
    target_compile_options(mirelo_options INTERFACE -Werror)
  endif()
endif()
target_compile_definitions(mirelo_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS
  MIRELO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

if(MIRELO_SANITIZE)
  add_compile_options(-fsanitize=${MIRELO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${MIRELO_SANITIZE})
endif()

# mirelo_add_gtest(<target> SOURCES ... [LIBS ...] [LABELS ...] [QT offscreen|xcb] [RESOURCE_LOCK ...]
#                  [TIMEOUT s])
# One test program per component. QT picks a main() that builds a QApplication on that platform
# (xcb falls back to offscreen when no DISPLAY is set; such tests skip themselves).
function(mirelo_add_gtest target)
  cmake_parse_arguments(ARG "" "QT;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_QT STREQUAL "offscreen")
    set(main_lib mirelo_test_main_offscreen)
  elseif(ARG_QT STREQUAL "xcb")
    set(main_lib mirelo_test_main_xcb)
  else()
    set(main_lib GTest::gtest_main)
  endif()
  target_link_libraries(${target} PRIVATE mirelo_options mirelo_test_support ${ARG_LIBS}
    GTest::gtest GTest::gmock ${main_lib})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  list(LENGTH ARG_RESOURCE_LOCK lock_count)
  list(LENGTH ARG_LABELS label_count)
  if(lock_count GREATER 1 OR label_count GREATER 1)
    # WORKAROUND: gtest_discover_tests flattens list-valued PROPERTIES, so a second lock would
    # become a property name and the test would run beside the tests it must not meet. Such a
    # program runs as one ctest test whose properties are set directly.
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
      RESOURCE_LOCK "${ARG_RESOURCE_LOCK}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  else()
    set(props TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
      list(APPEND props LABELS ${ARG_LABELS})
    endif()
    if(ARG_RESOURCE_LOCK)
      list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES ${props})
  endif()
  add_dependencies(mirelo_tests ${target})
endfunction()

# mirelo_add_unit_tests(<component> ...): the unit test program <component>_unit_tests, labelled
# unit (ctest -L unit runs every test that needs no rig service). Takes the arguments of
# mirelo_add_gtest but LABELS.
function(mirelo_add_unit_tests component)
  mirelo_add_gtest(${component}_unit_tests ${ARGN} LABELS unit)
endfunction()

# mirelo_add_integration_tests(<component> ...): the integration test program
# <component>_integration_tests; the arguments of mirelo_add_gtest.
function(mirelo_add_integration_tests component)
  mirelo_add_gtest(${component}_integration_tests ${ARGN})
endfunction()

# mirelo_add_folders(<glob> ...): add_subdirectory for every matching folder, in sorted order, so
# a component's tests or benchmarks need no shared list. A folder without a CMakeLists.txt stops
# the configuration: its tests would otherwise never be built and never be missed.
function(mirelo_add_folders)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${ARGN})
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
