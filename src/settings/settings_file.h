#pragma once
// The on-disk form of the settings: the JSON layout of settings.json and its atomic replacement.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace mirelo {

// Two-space indentation, ": " between name and value, non-ASCII characters as themselves, "[]"
// for an empty sequence, no final line break; the platform's line ending (CR LF on Windows).
std::string serialize_settings(const nlohmann::ordered_json& settings,
                               bool crlf_line_ends = platform::is_windows());

// Replaces `file` with `text` so that a reader sees either the old or the new file, never a part:
// an exclusive owner-only temporary file "settings.<unique>.tmp" beside it, write, fsync, rename,
// fsync of the directory. The temporary file is gone afterwards on every path. Throws
// std::runtime_error with the reason on failure.
void write_file_atomically(const std::filesystem::path& file, const std::string& text);

}  // namespace mirelo
