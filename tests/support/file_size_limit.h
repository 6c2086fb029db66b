#pragma once
// FileSizeLimit: while it lives, this process cannot grow a file beyond `bytes` (RLIMIT_FSIZE);
// a write past it fails with EFBIG, as a write to a full disk fails with ENOSPC. Tests use it to
// meet a full disk without a file system of their own (which would need root). SIGXFSZ is
// ignored meanwhile, so the write fails instead of ending the process.

#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace mirelo::testing {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) {
            throw std::runtime_error("getrlimit failed");
        }
        saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            throw std::runtime_error("setrlimit failed");
        }
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, saved_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*saved_signal_)(int) = SIG_DFL;
};

}  // namespace mirelo::testing
