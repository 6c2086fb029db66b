# The lock state of a credential store entry: the Secret Service on the session bus (Linux);
# elsewhere the store's own answer is all there is.
if(UNIX AND NOT APPLE)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
endif()
mirelo_platform_sources(
  LINUX linux/secret_service_linux.cpp
  MACOS portable/secret_service_none.cpp
  WINDOWS portable/secret_service_none.cpp
  LINUX_LIBS Qt6::DBus)
