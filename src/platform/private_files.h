#pragma once
// Folders and files that only their owner may read: the settings folder and the log files, which
// hold every dictated text.

#include <filesystem>

namespace mirelo::platform {

// Creates `dir` and its missing parents; `dir` itself is made owner-only (0700) when this call
// creates it. An existing folder is left as it is. Throws std::filesystem::filesystem_error.
void create_private_directories(const std::filesystem::path& dir);

// Creates `file` owner-only (0600) when it is missing, and makes an existing one owner-only where
// this user may change its mode. Throws std::filesystem::filesystem_error when it cannot be
// opened for writing.
void make_private_file(const std::filesystem::path& file);

}  // namespace mirelo::platform
