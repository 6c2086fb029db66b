# The desktop's own words for the windows' texts (a table any build can test).
target_sources(mirelo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/portable/desktop_wording.cpp)
