# Logging is used by every component, so it is a library of its own; the Windows cross build
# makes it too, for the settings store.
add_library(mirelo_logging STATIC ${CMAKE_CURRENT_LIST_DIR}/logging.cpp)
target_include_directories(mirelo_logging PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(mirelo_logging PUBLIC mirelo_options spdlog::spdlog fmt::fmt)
