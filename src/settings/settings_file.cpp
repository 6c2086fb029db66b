#include "settings/settings_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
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

// Temporary files are "settings." + a unique part + ".tmp"; the start-up clean-up relies on it.
constexpr const char* TEMP_PREFIX = "settings.";
constexpr const char* TEMP_SUFFIX = ".tmp";

// The unique part: mkstemps' six letters and digits, or the digits the Windows branch draws.
bool is_temporary_file_name(const std::string& name) {
    const std::string prefix = TEMP_PREFIX;
    const std::string suffix = TEMP_SUFFIX;
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string unique =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
#ifdef _WIN32
    const auto allowed = [](unsigned char c) { return std::isdigit(c) != 0; };
#else
    const auto allowed = [](unsigned char c) { return std::isalnum(c) != 0; };
    if (unique.size() != 6) {
        return false;
    }
#endif
    for (const char c : unique) {
        if (!allowed(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::runtime_error too_large(const fs::path& file) {
    return std::runtime_error(file.string() + " is larger than " +
                              std::to_string(MAX_SETTINGS_FILE_BYTES / (1024 * 1024)) + " MiB");
}

// Local date and time for file names: no characters that a file system may refuse.
std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, length);
}

#ifdef _WIN32
using Descriptor = int;

Descriptor create_exclusive_temp(const fs::path& dir, fs::path& temp_path) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring unique = std::to_wstring(random()) + std::to_wstring(random());
        temp_path =
            dir / (fs::path(TEMP_PREFIX).wstring() + unique + fs::path(TEMP_SUFFIX).wstring());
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

// -1 with the error number in `error_number` when the file cannot be opened.
Descriptor open_for_reading(const fs::path& file, int& error_number) {
    int fd = -1;
    error_number = _wsopen_s(&fd, file.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    return error_number == 0 ? fd : -1;
}
Descriptor create_new_private(const fs::path& file, int& error_number) {
    int fd = -1;
    error_number = _wsopen_s(&fd, file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                             _SH_DENYRW, _S_IREAD | _S_IWRITE);
    return error_number == 0 ? fd : -1;
}
// Whether the open file is a regular one, and its size.
bool regular_file_size(Descriptor fd, std::uintmax_t& size) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) {
        return false;
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}
long long read_some(Descriptor fd, char* data, std::size_t size) {
    return _read(fd, data, static_cast<unsigned>(size));
}
bool is_own_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}
#else
using Descriptor = int;

Descriptor create_exclusive_temp(const fs::path& dir, fs::path& temp_path) {
    // mkstemps opens O_CREAT | O_EXCL with mode 0600, so the file is new and the owner's alone.
    std::string pattern = (dir / (std::string(TEMP_PREFIX) + "XXXXXX" + TEMP_SUFFIX)).string();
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

// O_NONBLOCK: opening a FIFO without a writer must not wait; the shape is checked right after.
Descriptor open_for_reading(const fs::path& file, int& error_number) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    error_number = fd < 0 ? errno : 0;
    return fd;
}
Descriptor create_new_private(const fs::path& file, int& error_number) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    error_number = fd < 0 ? errno : 0;
    return fd;
}
bool regular_file_size(Descriptor fd, std::uintmax_t& size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    return S_ISREG(info.st_mode);
}
long long read_some(Descriptor fd, char* data, std::size_t size) {
    return ::read(fd, data, size);
}
// A regular file (not a link to one) that belongs to this user.
bool is_own_regular_file(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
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

// Closes a descriptor when the scope ends, on every path.
class DescriptorCloser {
  public:
    explicit DescriptorCloser(Descriptor fd) : fd_(fd) {}
    ~DescriptorCloser() { close_descriptor(fd_); }
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;

  private:
    Descriptor fd_;
};

// Calls `chunk(data, size)` for the bytes of `fd`, at most `limit` + 1 of them in all.
template <typename Chunk>
std::uintmax_t read_chunks(Descriptor fd, const fs::path& file, std::uintmax_t limit, Chunk chunk) {
    char buffer[64 * 1024];
    std::uintmax_t total = 0;
    while (total <= limit) {
        const long long got = read_some(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", file, errno);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::uintmax_t>(got);
        chunk(buffer, static_cast<std::size_t>(got));
    }
    return total;
}

}  // namespace

std::string read_settings_text(const std::filesystem::path& file) {
    int error_number = 0;
    const Descriptor fd = open_for_reading(file, error_number);
    if (fd < 0) {
        fail("cannot open", file, error_number);
    }
    DescriptorCloser closer(fd);
    std::uintmax_t size = 0;
    if (!regular_file_size(fd, size)) {
        throw std::runtime_error(file.string() + " is not a regular file");
    }
    if (size > MAX_SETTINGS_FILE_BYTES) {
        throw too_large(file);
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    // The file may have grown since it was measured.
    const std::uintmax_t total =
        read_chunks(fd, file, MAX_SETTINGS_FILE_BYTES,
                    [&](const char* data, std::size_t count) { text.append(data, count); });
    if (total > MAX_SETTINGS_FILE_BYTES) {
        throw too_large(file);
    }
    return text;
}

nlohmann::ordered_json parse_settings_text(const std::string& text) {
    using Json = nlohmann::ordered_json;
    // `depth` counts the containers around the one that starts.
    const Json::parser_callback_t limit_nesting = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= MAX_SETTINGS_NESTING) {
            throw std::runtime_error("the settings nest deeper than " +
                                     std::to_string(MAX_SETTINGS_NESTING) + " levels");
        }
        return true;
    };
    return Json::parse(text, limit_nesting);
}

std::filesystem::path final_target_of(const std::filesystem::path& file) {
    constexpr int MAX_LINKS = 40;  // as the system's own limit for one path
    fs::path path = file;
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) {
            return path;
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            throw std::runtime_error("cannot read the link " + path.string() + ": " +
                                     error.message());
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    throw std::runtime_error(file.string() + ": too many levels of symbolic links");
}

std::optional<std::filesystem::path> keep_broken_copy(const std::filesystem::path& file) {
    int error_number = 0;
    const Descriptor in = open_for_reading(file, error_number);
    if (in < 0) {
        if (error_number == ENOENT) {
            return std::nullopt;
        }
        fail("cannot open", file, error_number);
    }
    DescriptorCloser close_in(in);
    std::uintmax_t size = 0;
    if (!regular_file_size(in, size)) {
        return std::nullopt;
    }
    const std::string base = file.filename().string() + ".broken-" + local_time_stamp();
    fs::path copy;
    Descriptor out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        copy = file.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        out = create_new_private(copy, error_number);
        if (out < 0 && error_number != EEXIST) {
            fail("cannot create", copy, error_number);
        }
    }
    if (out < 0) {
        fail("cannot create", copy, EEXIST);
    }
    TempFileGuard remove_unless_done(copy);
    try {
        read_chunks(in, file, static_cast<std::uintmax_t>(-1) - 1,
                    [&](const char* data, std::size_t count) {
                        write_all(out, std::string(data, count), copy);
                    });
        if (sync_descriptor(out) != 0) {
            fail("cannot sync", copy, errno);
        }
    } catch (...) {
        close_descriptor(out);
        throw;
    }
    if (close_descriptor(out) != 0) {
        fail("cannot close", copy, errno);
    }
    remove_unless_done.mark_renamed();
    return copy;
}

std::vector<std::filesystem::path> remove_stale_temporary_files(const std::filesystem::path& dir) {
    std::vector<fs::path> removed;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (!is_temporary_file_name(path.filename().string()) || !is_own_regular_file(path)) {
            continue;
        }
        std::error_code remove_error;
        if (fs::remove(path, remove_error)) {
            removed.push_back(path);
        }
    }
    return removed;
}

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
