// Owner-only folders and files through the mode given at creation, so that no other user can
// open them even for the moment before a later chmod.
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace mirelo::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error_number) {
    throw fs::filesystem_error(what, path, std::error_code(error_number, std::generic_category()));
}

}  // namespace

void create_private_directories(const fs::path& dir) {
    const fs::path target = dir.has_filename() ? dir : dir.parent_path();
    std::error_code probe;
    if (fs::is_directory(target, probe)) {
        return;
    }
    if (target.has_parent_path() && target.parent_path() != target) {
        fs::create_directories(target.parent_path());
    }
    if (::mkdir(target.c_str(), 0700) != 0) {
        const int error_number = errno;
        if (error_number != EEXIST || !fs::is_directory(target, probe)) {
            fail("cannot create the directory", target, error_number);
        }
    }
}

void make_private_directory(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot restrict " + dir.string() + ": " + std::strerror(errno));
    }
}

void make_private_file(const fs::path& file) {
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail("cannot open the file", file, errno);
    }
    // A file from an older run may still carry the umask's 0644. A file of another owner that
    // this user may write to keeps its mode (only its owner can change it); it is still written.
    (void)::fchmod(fd, 0600);
    ::close(fd);
}

OwnerOnlyChange restrict_to_owner(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
        return {};
    }
    const auto old_mode = static_cast<unsigned>(info.st_mode & 07777);
    if ((old_mode & 077) == 0) {
        return {};
    }
    const unsigned new_mode = old_mode & 0700;
    if (::chmod(path.c_str(), static_cast<mode_t>(new_mode)) != 0) {
        return {false, old_mode, old_mode, std::strerror(errno)};
    }
    return {true, old_mode, new_mode, {}};
}

}  // namespace mirelo::platform
