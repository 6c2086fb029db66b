#include "settings/settings_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <random>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirelo {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error_number) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error_number));
}

#ifdef _WIN32
using Descriptor = int;

Descriptor create_exclusive_temp(const fs::path& dir, fs::path& temp_path) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring unique = std::to_wstring(random()) + std::to_wstring(random());
        temp_path = dir / (L"settings." + unique + L".tmp");
        int fd = -1;
        const errno_t result =
            _wsopen_s(&fd, temp_path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                      _SH_DENYRW, _S_IREAD | _S_IWRITE);
        if (result == 0) {
            return fd;
        }
        if (result != EEXIST) {
            fail("cannot create a temporary file in", dir, result);
        }
    }
    fail("cannot create a temporary file in", dir, EEXIST);
}

int write_some(Descriptor fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
int sync_descriptor(Descriptor fd) {
    return _commit(fd);
}
int close_descriptor(Descriptor fd) {
    return _close(fd);
}
void sync_directory(const fs::path&) {}  // Windows has no directory handle to flush.
#else
using Descriptor = int;

Descriptor create_exclusive_temp(const fs::path& dir, fs::path& temp_path) {
    // mkstemps opens O_CREAT | O_EXCL with mode 0600, so the file is new and the owner's alone.
    std::string pattern = (dir / "settings.XXXXXX.tmp").string();
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) {
        fail("cannot create a temporary file in", dir, errno);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    temp_path = pattern;
    return fd;
}

ssize_t write_some(Descriptor fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int sync_descriptor(Descriptor fd) {
    return ::fsync(fd);
}
int close_descriptor(Descriptor fd) {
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
#endif

// Deletes the temporary file unless it was renamed into place, whatever happened before.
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

void write_all(Descriptor fd, const std::string& text, const fs::path& path) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const auto written = write_some(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path, errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

std::string serialize_settings(const nlohmann::ordered_json& settings, bool crlf_line_ends) {
    const std::string text = settings.dump(2, ' ', false);
    if (!crlf_line_ends) {
        return text;
    }
    // Line breaks inside texts are escaped, so every raw '\n' is a line end of the layout.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text) {
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    fs::path temp_path;
    const Descriptor fd = create_exclusive_temp(dir, temp_path);
    TempFileGuard guard(temp_path);
    try {
        write_all(fd, text, temp_path);
        if (sync_descriptor(fd) != 0) {
            fail("cannot sync", temp_path, errno);
        }
    } catch (...) {
        close_descriptor(fd);
        throw;
    }
    if (close_descriptor(fd) != 0) {
        fail("cannot close", temp_path, errno);
    }
    std::error_code rename_error;
    fs::rename(temp_path, file, rename_error);
    if (rename_error) {
        throw std::runtime_error("cannot replace " + file.string() + ": " + rename_error.message());
    }
    guard.mark_renamed();
    sync_directory(dir);
}

}  // namespace mirelo
