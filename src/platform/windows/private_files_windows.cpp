// On Windows the folders under the user's profile are the user's alone already (their ACL), so
// an owner-only folder or file is simply a folder or file there. Durable writes flush the file's
// buffers to the disk, and the replacing rename is written through.
#include <windows.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/portable/private_temp_name.h"
#include "platform/private_files.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, DWORD error) {
    throw std::runtime_error(what + " " + windows::wide_to_utf8(path.wstring()) + ": " +
                             windows::windows_error_text(error));
}

// Closes the handle on every path out of the function that opened it.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Closes now, so a failing close is seen.
    bool close() {
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

  private:
    HANDLE handle_;
};

void write_all(const Handle& file, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const DWORD piece = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), piece, &written, nullptr)) {
            fail("cannot write", path, GetLastError());
        }
        bytes.remove_prefix(written);
    }
}

void flush_and_close(Handle& file, const fs::path& path) {
    if (!FlushFileBuffers(file.get())) {
        fail("cannot sync", path, GetLastError());
    }
    if (!file.close()) {
        fail("cannot close", path, GetLastError());
    }
}

std::wstring unique_characters(std::mt19937& random) {
    static constexpr wchar_t ALPHABET[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, std::size(ALPHABET) - 2);
    std::wstring unique;
    for (std::size_t i = 0; i < PRIVATE_TEMP_UNIQUE; ++i) {
        unique += ALPHABET[pick(random)];
    }
    return unique;
}

// A new temporary file beside `file`, opened for writing; its path goes to `temp_path`.
HANDLE create_temporary_beside(const fs::path& file, fs::path& temp_path) {
    const fs::path dir = file.parent_path().empty() ? fs::path(L".") : file.parent_path();
    std::mt19937 random(std::random_device{}());
    const std::wstring suffix = fs::path(PRIVATE_TEMP_SUFFIX).wstring();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path =
            dir / (L"." + file.filename().wstring() + L"." + unique_characters(random) + suffix);
        HANDLE handle = CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return handle;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            fail("cannot create a temporary file in", dir, error);
        }
    }
    fail("cannot create a temporary file in", dir, ERROR_FILE_EXISTS);
}

}  // namespace

void create_private_directories(const fs::path& dir) {
    fs::create_directories(dir);
}

void make_private_file(const fs::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) {
        throw fs::filesystem_error("cannot open the file", file,
                                   std::make_error_code(std::errc::permission_denied));
    }
}

OwnerOnlyChange restrict_to_owner(const fs::path&) {
    return {};
}

void make_private_directory(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw std::runtime_error("cannot create " + windows::wide_to_utf8(dir.wstring()) + ": " +
                                 error.message());
    }
}

void write_private_file_atomically(const fs::path& file, std::string_view bytes) {
    fs::path temp_path;
    Handle temp(create_temporary_beside(file, temp_path));
    try {
        write_all(temp, bytes, temp_path);
        flush_and_close(temp, temp_path);
        if (!MoveFileExW(temp_path.c_str(), file.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            fail("cannot replace", file, GetLastError());
        }
    } catch (...) {
        if (temp.valid()) {
            temp.close();
        }
        DeleteFileW(temp_path.c_str());
        throw;
    }
}

void append_private_file_durably(const fs::path& file, std::string_view bytes) {
    Handle out(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        fail("cannot open", file, GetLastError());
    }
    write_all(out, bytes, file);
    flush_and_close(out, file);
}

}  // namespace mirelo::platform
