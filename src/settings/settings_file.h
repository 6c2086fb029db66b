#pragma once
// The on-disk form of the settings: the JSON layout of settings.json and its atomic replacement.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace mirelo {

// Two-space indentation, ": " between name and value, non-ASCII characters as themselves, "[]"
// for an empty sequence, no final line break; the platform's line ending (CR LF on Windows).
std::string serialize_settings(const nlohmann::ordered_json& settings,
                               bool crlf_line_ends = platform::is_windows());

// What a settings file may be: bigger or deeper files, and anything but a regular file, count as
// unreadable, so a hand-made monster can neither exhaust the stack nor block the start.
constexpr std::uintmax_t MAX_SETTINGS_FILE_BYTES = 16u * 1024u * 1024u;
constexpr int MAX_SETTINGS_NESTING = 512;

// The bytes of the settings file. Never blocks on a FIFO or a device: the file is opened without
// waiting and must be a regular file of at most MAX_SETTINGS_FILE_BYTES. Throws std::runtime_error
// with the reason.
std::string read_settings_text(const std::filesystem::path& file);
// The JSON value of the text; throws on invalid JSON and on nesting deeper than
// MAX_SETTINGS_NESTING levels (the top level counts as one).
nlohmann::ordered_json parse_settings_text(const std::string& text);

// Where a save must write: `file` itself, or the final target of the symbolic link(s) it is, so
// the link stays a link. Throws std::runtime_error when the links loop or cannot be read.
std::filesystem::path final_target_of(const std::filesystem::path& file);

// Keeps a copy of `file` beside it, named "<file name>.broken-<local date and time>", created
// afresh (never over another file) and readable by its owner only; returns the copy's path, or
// nothing when `file` is not a regular file any more. Throws std::runtime_error on failure.
std::optional<std::filesystem::path> keep_broken_copy(const std::filesystem::path& file);

// The copies keep_broken_copy made of `file` (regular files of this user beside it) whose bytes
// hold `text` somewhere, oldest name first. Copies that cannot be read are left out.
std::vector<std::filesystem::path> broken_copies_holding(const std::filesystem::path& file,
                                                         const std::string& text);

// Removes the temporary files an interrupted save left in `dir`: regular files named like the
// ones write_file_atomically makes ("settings.<unique>.tmp") and owned by this user. Returns the
// paths removed.
std::vector<std::filesystem::path> remove_stale_temporary_files(const std::filesystem::path& dir);

// Replaces `file` with `text` so that a reader sees either the old or the new file, never a part:
// an exclusive owner-only temporary file "settings.<unique>.tmp" beside it, write, fsync, rename,
// fsync of the directory. The temporary file is gone afterwards on every path. Throws
// std::runtime_error with the reason on failure.
void write_file_atomically(const std::filesystem::path& file, const std::string& text);

}  // namespace mirelo
