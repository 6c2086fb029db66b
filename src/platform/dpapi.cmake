# Windows data protection of the API keys kept in the settings file (other systems keep them in
# the credential store, outside this layer).
mirelo_platform_sources(
  WINDOWS windows/dpapi_windows.cpp windows/base64.cpp
  WINDOWS_LIBS crypt32)
