# Owner-only folders and files (settings folder, logs): the creation mode on Linux and macOS
# (Windows: windows/, where the profile's ACL already keeps them private).
if(UNIX)
  target_sources(mirelo_platform PRIVATE posix/private_files.cpp)
endif()
