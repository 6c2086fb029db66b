#pragma once
// Folders and files that only their owner may read: the settings folder and the log files, which
// hold every dictated text, and the dictation history, written so that a crash or a power cut
// leaves either the old or the new content, never a part. Standard types only.

#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo::platform {

// Creates `dir` and its missing parents; `dir` itself is made owner-only (0700) when this call
// creates it. An existing folder is left as it is. Throws std::filesystem::filesystem_error.
void create_private_directories(const std::filesystem::path& dir);

// Creates `file` owner-only (0600) when it is missing, and makes an existing one owner-only where
// this user may change its mode. Throws std::filesystem::filesystem_error when it cannot be
// opened for writing.
void make_private_file(const std::filesystem::path& file);

// What restrict_to_owner found and did.
struct OwnerOnlyChange {
    bool changed = false;  // group and other users had access, and now have none
    unsigned old_mode = 0;
    unsigned new_mode = 0;
    std::string error;  // why the access could not be taken away; empty otherwise
};

// Takes every access of group and other users away from an existing folder or file (its owner's
// own bits stay, so a read-only folder stays read-only). A symbolic link, a missing path and
// anything already owner-only are left alone. Windows: nothing to do, the profile's ACL keeps the
// folder private.
OwnerOnlyChange restrict_to_owner(const std::filesystem::path& path);

// Creates `dir` (with missing parents) and makes it owner-only (0700), also when it existed.
// Throws std::runtime_error with the reason.
void make_private_directory(const std::filesystem::path& dir);

// Replaces `file` with `bytes`: an exclusive owner-only temporary file ".<name>.<unique>.tmp"
// beside it, write, sync to the disk, rename over `file`, sync of the directory. The temporary
// file is gone afterwards on every path. Throws std::runtime_error with the reason.
void write_private_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// Appends `bytes` to `file` (created owner-only when missing) and syncs it to the disk. Throws
// std::runtime_error with the reason.
void append_private_file_durably(const std::filesystem::path& file, std::string_view bytes);

// Whether `name` is one of the temporary file names write_private_file_atomically makes.
bool is_private_temp_name(std::string_view name);

}  // namespace mirelo::platform
