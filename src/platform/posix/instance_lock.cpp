#include "platform/posix/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mirelo::platform {
namespace {

// The outcome of one try: the descriptor holding the lock, or none and why. No descriptor and
// no reason means another process holds the lock.
struct LockAttempt {
    int fd = -1;
    std::string failure;
};

LockAttempt failed(const std::string& what, const std::string& path, int error_number) {
    return {-1, what + " " + path + ": " + std::strerror(error_number)};
}

LockAttempt open_and_lock(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return failed("cannot open the lock file", path, errno);
    }
    // A file another user planted (and holds locked) must not pass for a running instance.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error_number = errno;
        ::close(fd);
        return failed("cannot examine the lock file", path, error_number);
    }
    if (info.st_uid != ::getuid()) {
        ::close(fd);
        return {-1, "the lock file " + path + " belongs to another user (uid " +
                        std::to_string(info.st_uid) + ")"};
    }
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error_number = errno;
        ::close(fd);
        if (error_number == EWOULDBLOCK) {
            return {};
        }
        return failed("cannot lock the lock file", path, error_number);
    }
    // The contents change only once this process owns the lock, so a running instance's file
    // is never emptied by a copy that is about to give up.
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error_number = errno;
        ::close(fd);
        return failed("cannot write the lock file", path, error_number);
    }
    return {fd, {}};
}

// Why a class: the lock lives exactly as long as the descriptor stays open, and the restart
// gives it up and takes it back while this process goes on.
class FlockInstanceLock final : public InstanceLock {
  public:
    FlockInstanceLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~FlockInstanceLock() override { release(); }
    FlockInstanceLock(const FlockInstanceLock&) = delete;
    FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

    void release() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool reacquire() override {
        if (fd_ < 0) {
            fd_ = open_and_lock(path_).fd;
        }
        return fd_ >= 0;
    }

  private:
    std::string path_;
    int fd_;
};

}  // namespace

std::string instance_lock_path() {
    // The runtime directory is the user's alone (0700), so nobody else can plant the file there.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && runtime_dir[0] == '/') {
        std::string path = runtime_dir;
        if (path.back() != '/') {
            path += '/';
        }
        return path + "mirelo.lock";
    }
    return "/tmp/mirelo-" + std::to_string(::getuid()) + ".lock";
}

std::unique_ptr<InstanceLock> acquire_instance_lock_at(const std::string& path) {
    LockAttempt attempt = open_and_lock(path);
    if (!attempt.failure.empty()) {
        throw std::runtime_error(attempt.failure);
    }
    if (attempt.fd < 0) {
        return nullptr;
    }
    return std::make_unique<FlockInstanceLock>(path, attempt.fd);
}

std::unique_ptr<InstanceLock> acquire_single_instance_lock() {
    return acquire_instance_lock_at(instance_lock_path());
}

}  // namespace mirelo::platform
