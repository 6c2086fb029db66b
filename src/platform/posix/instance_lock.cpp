#include "platform/posix/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mirelo::platform {
namespace {

// The open descriptor holding the lock; -1 when none could be taken.
int open_and_lock(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return -1;
    }
    // The contents change only once this process owns the lock, so a running instance's file
    // is never emptied by a copy that is about to give up.
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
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
            fd_ = open_and_lock(path_);
        }
        return fd_ >= 0;
    }

  private:
    std::string path_;
    int fd_;
};

}  // namespace

std::string instance_lock_path() {
    return "/tmp/mirelo-" + std::to_string(::getuid()) + ".lock";
}

std::unique_ptr<InstanceLock> acquire_instance_lock_at(const std::string& path) {
    const int fd = open_and_lock(path);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<FlockInstanceLock>(path, fd);
}

std::unique_ptr<InstanceLock> acquire_single_instance_lock() {
    return acquire_instance_lock_at(instance_lock_path());
}

}  // namespace mirelo::platform
