#pragma once
// The user's own files: where they live, folders and files that only their owner may read (the
// settings, the logs and the history hold every dictated text), and the two durable writes every
// store uses: a file replaced whole so that a crash or a power cut leaves either the old or the
// new content, never a part, and an append that is on the disk when it returns. Standard C++
// types only; descriptors are the C runtime's on every system.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::platform {

// ---- where ----

// The home directory: the variable that names it (HOME; on Windows USERPROFILE, else HOMEDRIVE
// and HOMEPATH), else what the system records for the user, so a program started without it
// still finds its files. Throws std::runtime_error when none is known.
std::filesystem::path user_home_directory();

// Where the program keeps large per-user data it can download again (the speech models):
// $XDG_DATA_HOME (else ~/.local/share) on Linux and macOS, %LOCALAPPDATA% (else the profile's
// AppData\Local) on Windows. Not created here. Throws std::runtime_error when none is known.
std::filesystem::path user_data_directory();

// ---- owner-only folders and files ----

// Creates `dir` and its missing parents; `dir` itself is made owner-only (0700) when this call
// creates it. An existing folder is left as it is. Throws std::filesystem::filesystem_error.
void create_private_directories(const std::filesystem::path& dir);

// Creates `dir` (with missing parents) and makes it owner-only (0700), also when it existed.
// Throws std::runtime_error with the reason.
void make_private_directory(const std::filesystem::path& dir);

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

// A regular file (not a link to one) that belongs to this user.
bool is_own_regular_file(const std::filesystem::path& path);

// ---- durable writes ----

// The names of the temporary files a replacing write makes beside its target:
// "<prefix><unique part><suffix>". Each store keeps its own, so that its start-up clean-up
// removes only what its own interrupted writes left.
struct PrivateTempName {
    std::string prefix;
    std::string suffix = ".tmp";

    // ".<file name>." and ".tmp": hidden, and telling whose temporary file it is.
    static PrivateTempName beside(const std::filesystem::path& file);
};

// Replaces `file` with `bytes`: an exclusive owner-only temporary file named after `temp` beside
// it, write, sync to the disk, rename over `file`, sync of the folder. The temporary file is gone
// afterwards on every path. Throws std::runtime_error with the reason.
void write_private_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                   const PrivateTempName& temp);
// The same with PrivateTempName::beside(file).
void write_private_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// Whether `name` is one of the temporary file names a write with `temp` makes.
bool is_private_temp_name(std::string_view name, const PrivateTempName& temp);

// Removes what interrupted writes with `temp` left in `dir`: regular files of this user with such
// names. Returns the paths removed.
std::vector<std::filesystem::path> remove_stale_private_temporaries(
    const std::filesystem::path& dir, const PrivateTempName& temp);

enum class AppendAs {
    bytes,  // exactly the bytes given
    line,   // on a line of its own: a line break first when the file ends inside a line
};

// Appends `bytes` to `file` (created owner-only when missing) and syncs it to the disk. Never
// waits: a FIFO, a device or anything else but a regular file there is refused at once. Throws
// std::runtime_error with the reason.
void append_private_file_durably(const std::filesystem::path& file, std::string_view bytes,
                                 AppendAs form = AppendAs::bytes);

// ---- descriptors, for the files that are written as a stream or read with bounds ----

// A C runtime file descriptor; -1 stands for none.
using FileDescriptor = int;

// A new file "<prefix><unique part><suffix>" in `dir`, created exclusively (never an existing
// file) and readable and writable by its owner only; `path` receives its name. Throws
// std::runtime_error with the reason.
FileDescriptor create_unique_private_file(const std::filesystem::path& dir,
                                          const std::string& prefix, const std::string& suffix,
                                          std::filesystem::path& path);
// Whether `unique` could be the unique part of a name create_unique_private_file made.
bool is_unique_part_of_private_file(const std::string& unique);

// `file` created exclusively, owner-only, never through a symbolic link; -1 with the error
// number in `error_number` when it cannot be.
FileDescriptor create_new_private_file(const std::filesystem::path& file, int& error_number);
// `file` opened for reading and appending, created owner-only when missing, never through a
// symbolic link and without waiting (a FIFO without a reader does not block); -1 with the error
// number in `error_number` when it cannot be. The caller checks that it is a regular file.
FileDescriptor open_for_appending(const std::filesystem::path& file, int& error_number);
// `file` (created owner-only when missing) opened and locked against every other opening of it
// through this function, in this process or another, until the descriptor is closed; -1 with
// EBUSY in `error_number` while someone else holds it, -1 with the error number otherwise.
FileDescriptor lock_file_exclusively(const std::filesystem::path& file, int& error_number);
// `file` opened for reading without waiting (a FIFO without a writer does not block); -1 with
// the error number in `error_number` when it cannot be opened.
FileDescriptor open_for_reading(const std::filesystem::path& file, int& error_number);

// The bytes written or read, or -1 with the reason in errno.
long long write_to_file(FileDescriptor fd, const char* data, std::size_t size);
long long read_from_file(FileDescriptor fd, char* data, std::size_t size);
// The last byte of the open file (0 to 255), or -1 when it is empty or cannot be read. Leaves the
// position of an appending descriptor where the next write goes anyway.
int last_byte_of_file(FileDescriptor fd);
// 0, or -1 with the reason in errno.
int sync_file(FileDescriptor fd);
int close_file(FileDescriptor fd);
// Makes a rename inside `dir` durable where the system needs that; throws std::runtime_error.
void sync_directory(const std::filesystem::path& dir);

// Renames `from` over `to`, replacing a file there, and makes the rename durable. Throws
// std::runtime_error with the reason.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the open file is a regular one; `size` receives its size.
bool regular_file_size(FileDescriptor fd, std::uintmax_t& size);

// The local date and time of `time`.
std::tm local_time(std::time_t time);

}  // namespace mirelo::platform
