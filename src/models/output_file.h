#pragma once
// A file the models folder receives: written through a buffer, synced to the disk before it
// counts as written, and closed on every path. A full disk is told apart from other failures,
// because the user can do something about it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/private_files.h"

namespace mirelo::models {

// A failed write, open or sync; `disk_full` when the disk had no room left.
class FileWriteError : public std::runtime_error {
  public:
    FileWriteError(const std::string& message, bool no_space)
        : std::runtime_error(message), disk_full(no_space) {}
    bool disk_full;
};

class OutputFile {
  public:
    // A new file (an existing one is an error), owner-only.
    static OutputFile create_new(const std::filesystem::path& path);
    // The file opened for appending, created owner-only when missing.
    static OutputFile open_for_appending(const std::filesystem::path& path);

    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size);
    // Everything written so far on the disk; the file stays open.
    void sync();
    // sync(), then closes, reporting a failing close.
    void finish();
    // Closes without syncing, ignoring failures: the file is about to be removed.
    void abandon();

    const std::filesystem::path& path() const { return path_; }

  private:
    OutputFile(std::filesystem::path path, platform::FileDescriptor fd);
    void _flush();
    void _write_all(const char* bytes, std::size_t size);
    [[noreturn]] void _fail(const char* what, int error_number) const;

    std::filesystem::path path_;
    platform::FileDescriptor fd_ = -1;
    std::vector<char> buffer_;
};

}  // namespace mirelo::models
