#pragma once
// The user's own files, as the settings store keeps them: where the home directory is, and the
// few file operations its atomic save and its bounded read need (an exclusive owner-only
// temporary file, an open that never waits on a FIFO, syncing a file and its directory).
// Standard C++ types only; descriptors are the C runtime's on every system.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace mirelo::platform {

// The home directory: the variable that names it (HOME; on Windows USERPROFILE, else HOMEDRIVE
// and HOMEPATH), else what the system records for the user, so a program started without it
// still finds its files. Throws std::runtime_error when none is known.
std::filesystem::path user_home_directory();

// Where the program keeps large per-user data it can download again (the speech models):
// $XDG_DATA_HOME (else ~/.local/share) on Linux and macOS, %LOCALAPPDATA% (else the profile's
// AppData\Local) on Windows. Not created here. Throws std::runtime_error when none is known.
std::filesystem::path user_data_directory();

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
// `file` opened for appending, created owner-only when missing, never through a symbolic link;
// -1 with the error number in `error_number` when it cannot be.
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
// A regular file (not a link to one) that belongs to this user.
bool is_own_regular_file(const std::filesystem::path& path);

// The local date and time of `time`.
std::tm local_time(std::time_t time);

}  // namespace mirelo::platform
