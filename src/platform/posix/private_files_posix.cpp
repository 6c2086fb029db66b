#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/portable/private_temp_name.h"
#include "platform/private_files.h"

namespace mirelo::platform {
namespace {

namespace fs = std::filesystem;

static_assert(PRIVATE_TEMP_UNIQUE == 6, "mkstemps makes six unique characters");

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error_number) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error_number));
}

// Closes the descriptor on every path out of the function that opened it.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so a failing close (delayed write errors) is seen.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync(int fd, const fs::path& path) {
    if (::fsync(fd) != 0) {
        fail("cannot sync", path, errno);
    }
}

// A rename or a new file is durable only once the directory entry itself is on the disk.
void sync_directory(const fs::path& dir) {
    const Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail("cannot open the directory", dir, errno);
    }
    // Some file systems cannot sync a directory; the file itself is already in place then.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        fail("cannot sync the directory", dir, errno);
    }
}

// Deletes the temporary file unless it was renamed into place.
class TempFileGuard {
  public:
    explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!renamed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void mark_renamed() { renamed_ = true; }

  private:
    fs::path path_;
    bool renamed_ = false;
};

}  // namespace

void make_private_directory(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        fail("cannot restrict", dir, errno);
    }
}

void write_private_file_atomically(const fs::path& file, std::string_view bytes) {
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // mkstemps opens O_CREAT | O_EXCL with mode 0600: the file is new and the owner's alone.
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about the chained operator+.
    std::string name = ".";
    name.append(file.filename().string());
    name.append(".XXXXXX");
    name.append(PRIVATE_TEMP_SUFFIX);
    std::string pattern = (dir / name).string();
    Descriptor fd(::mkstemps(pattern.data(), static_cast<int>(PRIVATE_TEMP_SUFFIX.size())));
    if (fd.get() < 0) {
        fail("cannot create a temporary file in", dir, errno);
    }
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    const fs::path temp_path = pattern;
    TempFileGuard guard(temp_path);
    write_all(fd.get(), bytes, temp_path);
    sync(fd.get(), temp_path);
    if (fd.close() != 0) {
        fail("cannot close", temp_path, errno);
    }
    if (::rename(temp_path.c_str(), file.c_str()) != 0) {
        fail("cannot replace", file, errno);
    }
    guard.mark_renamed();
    sync_directory(dir);
}

void append_private_file_durably(const fs::path& file, std::string_view bytes) {
    int raw = -1;
    do {
        raw = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    Descriptor fd(raw);
    if (fd.get() < 0) {
        fail("cannot open", file, errno);
    }
    struct stat info {};
    const bool created = ::fstat(fd.get(), &info) == 0 && info.st_size == 0;
    write_all(fd.get(), bytes, file);
    sync(fd.get(), file);
    if (fd.close() != 0) {
        fail("cannot close", file, errno);
    }
    if (created) {
        sync_directory(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    }
}

}  // namespace mirelo::platform
