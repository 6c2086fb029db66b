#pragma once
// The temporary file names of write_private_file_atomically, the same on every system:
// "." + the target's name + "." + PRIVATE_TEMP_UNIQUE unique characters + PRIVATE_TEMP_SUFFIX.

#include <cstddef>
#include <string_view>

namespace mirelo::platform {

inline constexpr std::string_view PRIVATE_TEMP_SUFFIX = ".tmp";
inline constexpr std::size_t PRIVATE_TEMP_UNIQUE = 6;

}  // namespace mirelo::platform
