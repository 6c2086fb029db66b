// The replacing write and the durable append, once for every system, over the descriptor calls
// each system gives (file_calls_*.cpp).
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/private_files.h"

namespace mirelo::platform {
namespace {

namespace fs = std::filesystem;

// UTF-8 on every system: on Windows the narrow form would take the ANSI code page, which cannot
// spell every folder name.
std::string text_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error_number) {
    throw std::runtime_error(what + " " + text_of(path) + ": " + std::strerror(error_number));
}

fs::path folder_of(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// Closes the descriptor on every path out of the function that opened it.
class Descriptor {
  public:
    explicit Descriptor(FileDescriptor fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close_file(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    FileDescriptor get() const { return fd_; }
    // Closes now, so a failing close (delayed write errors) is seen.
    int close() {
        const int result = close_file(fd_);
        fd_ = -1;
        return result;
    }

  private:
    FileDescriptor fd_;
};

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

void write_all(FileDescriptor fd, std::string_view bytes, const fs::path& path) {
    // Pieces of at most 1 GiB: the Windows C runtime counts in 32 bits.
    constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const long long written =
            write_to_file(fd, bytes.data(), bytes.size() < MAX_PIECE ? bytes.size() : MAX_PIECE);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail("cannot write", path, written == 0 ? ENOSPC : errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_and_close(Descriptor& fd, const fs::path& path) {
    if (sync_file(fd.get()) != 0) {
        fail("cannot sync", path, errno);
    }
    if (fd.close() != 0) {
        fail("cannot close", path, errno);
    }
}

}  // namespace

PrivateTempName PrivateTempName::beside(const fs::path& file) {
    // Built character by character: GCC 12 warns falsely (-Wrestrict) about assigning or chaining
    // short literals here.
    const std::string file_name = file.filename().string();
    PrivateTempName name;
    name.prefix.reserve(file_name.size() + 2);
    name.prefix.push_back('.');
    name.prefix.append(file_name);
    name.prefix.push_back('.');
    return name;
}

void write_private_file_atomically(const fs::path& file, std::string_view bytes,
                                   const PrivateTempName& temp) {
    const fs::path dir = folder_of(file);
    fs::path temp_path;
    Descriptor fd(create_unique_private_file(dir, temp.prefix, temp.suffix, temp_path));
    TempFileGuard guard(temp_path);
    write_all(fd.get(), bytes, temp_path);
    sync_and_close(fd, temp_path);
    replace_file(temp_path, file);
    guard.mark_renamed();
}

void write_private_file_atomically(const fs::path& file, std::string_view bytes) {
    write_private_file_atomically(file, bytes, PrivateTempName::beside(file));
}

bool is_private_temp_name(std::string_view name, const PrivateTempName& temp) {
    if (name.size() <= temp.prefix.size() + temp.suffix.size() || !name.starts_with(temp.prefix) ||
        !name.ends_with(temp.suffix)) {
        return false;
    }
    return is_unique_part_of_private_file(std::string(
        name.substr(temp.prefix.size(), name.size() - temp.prefix.size() - temp.suffix.size())));
}

std::vector<fs::path> remove_stale_private_temporaries(const fs::path& dir,
                                                       const PrivateTempName& temp) {
    std::vector<fs::path> removed;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (!is_private_temp_name(path.filename().string(), temp) || !is_own_regular_file(path)) {
            continue;
        }
        std::error_code remove_error;
        if (fs::remove(path, remove_error)) {
            removed.push_back(path);
        }
    }
    return removed;
}

void append_private_file_durably(const fs::path& file, std::string_view bytes, AppendAs form) {
    int error_number = 0;
    Descriptor fd(open_for_appending(file, error_number));
    if (fd.get() < 0) {
        fail("cannot open", file, error_number);
    }
    std::uintmax_t size = 0;
    if (!regular_file_size(fd.get(), size)) {
        throw std::runtime_error(text_of(file) + " is not a regular file");
    }
    if (form == AppendAs::line && size > 0 && last_byte_of_file(fd.get()) != '\n') {
        // A line cut short by a crash, or one a person left without its line break: joined to
        // it, the new line would be lost with it.
        write_all(fd.get(), "\n", file);
    }
    write_all(fd.get(), bytes, file);
    sync_and_close(fd, file);
    if (size == 0) {
        // A new file is durable only once its folder's entry is.
        sync_directory(folder_of(file));
    }
}

}  // namespace mirelo::platform
