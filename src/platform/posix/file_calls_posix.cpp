// The user's files on Linux and macOS: POSIX descriptors, mkstemps, and the password database
// when HOME is not set.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/private_files.h"

namespace mirelo::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error_number) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error_number));
}

const char* environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

fs::path user_home_directory() {
    if (const char* home = environment_text("HOME")) {
        return home;
    }
    const struct passwd* entry = ::getpwuid(::getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
        return entry->pw_dir;
    }
    throw std::runtime_error("the home directory is unknown (HOME is not set)");
}

fs::path user_data_directory() {
    // The XDG rule: a relative value is invalid and is ignored.
    if (const char* data = environment_text("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return data;
    }
    return user_home_directory() / ".local" / "share";
}

FileDescriptor create_unique_private_file(const fs::path& dir, const std::string& prefix,
                                          const std::string& suffix, fs::path& path) {
    // mkstemps opens O_CREAT | O_EXCL with mode 0600, so the file is new and the owner's alone.
    std::string pattern = (dir / (prefix + "XXXXXX" + suffix)).string();
    const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        fail("cannot create a temporary file in", dir, errno);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    path = pattern;
    return fd;
}

// mkstemps' six letters and digits.
bool is_unique_part_of_private_file(const std::string& unique) {
    if (unique.size() != 6) {
        return false;
    }
    for (const char c : unique) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

FileDescriptor create_new_private_file(const fs::path& file, int& error_number) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    error_number = fd < 0 ? errno : 0;
    return fd;
}

FileDescriptor open_for_appending(const fs::path& file, int& error_number) {
    int fd = -1;
    do {
        fd = ::open(file.c_str(),
                    O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    0600);
    } while (fd < 0 && errno == EINTR);
    error_number = fd < 0 ? errno : 0;
    return fd;
}

// flock: held per open file, so a second opening in this very process is refused as well; the
// lock goes with the descriptor, also when the process dies.
FileDescriptor lock_file_exclusively(const fs::path& file, int& error_number) {
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_number = errno;
        return -1;
    }
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        error_number = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return -1;
    }
    error_number = 0;
    return fd;
}

// O_NONBLOCK: opening a FIFO without a writer must not wait; the caller checks the shape after.
FileDescriptor open_for_reading(const fs::path& file, int& error_number) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    error_number = fd < 0 ? errno : 0;
    return fd;
}

long long write_to_file(FileDescriptor fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

long long read_from_file(FileDescriptor fd, char* data, std::size_t size) {
    return ::read(fd, data, size);
}

int last_byte_of_file(FileDescriptor fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
        return -1;
    }
    unsigned char byte = 0;
    ssize_t got = -1;
    do {
        got = ::pread(fd, &byte, 1, info.st_size - 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

int sync_file(FileDescriptor fd) {
    return ::fsync(fd);
}

int close_file(FileDescriptor fd) {
    return ::close(fd);
}

// The rename is durable only once the directory entry itself is on the disk.
void sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open the directory", dir, errno);
    }
    const int result = ::fsync(fd);
    const int error_number = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; the file itself is already in place then.
    if (result != 0 && error_number != EINVAL && error_number != ENOTSUP) {
        fail("cannot sync the directory", dir, error_number);
    }
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        fail("cannot move " + from.string() + " to", to, errno);
    }
    sync_directory(to.parent_path().empty() ? fs::path(".") : to.parent_path());
}

bool regular_file_size(FileDescriptor fd, std::uintmax_t& size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    return S_ISREG(info.st_mode);
}

bool is_own_regular_file(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

}  // namespace mirelo::platform
