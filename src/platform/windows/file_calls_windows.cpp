// The user's files on Windows: the C runtime's wide-character descriptors, and the user profile
// as the home directory.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/private_files.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error_number) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error_number));
}

// From the wide environment: the narrow one is converted to the ANSI code page, which cannot
// spell a profile folder with, say, a Japanese name on a Western system.
const wchar_t* environment_text(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr && *value != L'\0' ? value : nullptr;
}

}  // namespace

fs::path user_home_directory() {
    if (const wchar_t* profile = environment_text(L"USERPROFILE")) {
        return fs::path(profile);
    }
    const wchar_t* drive = environment_text(L"HOMEDRIVE");
    const wchar_t* path = environment_text(L"HOMEPATH");
    if (drive != nullptr && path != nullptr) {
        return fs::path(std::wstring(drive) + path);
    }
    throw std::runtime_error("the home directory is unknown (USERPROFILE is not set)");
}

fs::path user_data_directory() {
    if (const wchar_t* local = environment_text(L"LOCALAPPDATA")) {
        return fs::path(local);
    }
    return user_home_directory() / L"AppData" / L"Local";
}

FileDescriptor create_unique_private_file(const fs::path& dir, const std::string& prefix,
                                          const std::string& suffix, fs::path& path) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring unique = std::to_wstring(random()) + std::to_wstring(random());
        path = dir / (fs::path(prefix).wstring() + unique + fs::path(suffix).wstring());
        int fd = -1;
        const errno_t result =
            _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                      _S_IREAD | _S_IWRITE);
        if (result == 0) {
            return fd;
        }
        if (result != EEXIST) {
            fail("cannot create a temporary file in", dir, result);
        }
    }
    fail("cannot create a temporary file in", dir, EEXIST);
}

// The digits of two draws of the random device.
bool is_unique_part_of_private_file(const std::string& unique) {
    if (unique.empty()) {
        return false;
    }
    for (const char c : unique) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

FileDescriptor create_new_private_file(const fs::path& file, int& error_number) {
    int fd = -1;
    error_number = _wsopen_s(&fd, file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                             _SH_DENYRW, _S_IREAD | _S_IWRITE);
    return error_number == 0 ? fd : -1;
}

FileDescriptor open_for_appending(const fs::path& file, int& error_number) {
    int fd = -1;
    error_number = _wsopen_s(&fd, file.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY,
                             _SH_DENYWR, _S_IREAD | _S_IWRITE);
    return error_number == 0 ? fd : -1;
}

// A file opened without sharing cannot be opened again until it is closed; the C runtime
// reports that sharing violation as EACCES, which in the user's own folder means exactly that.
FileDescriptor lock_file_exclusively(const fs::path& file, int& error_number) {
    int fd = -1;
    error_number = _wsopen_s(&fd, file.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYRW,
                             _S_IREAD | _S_IWRITE);
    if (error_number == EACCES) {
        error_number = EBUSY;
    }
    return error_number == 0 ? fd : -1;
}

FileDescriptor open_for_reading(const fs::path& file, int& error_number) {
    int fd = -1;
    error_number = _wsopen_s(&fd, file.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    return error_number == 0 ? fd : -1;
}

long long write_to_file(FileDescriptor fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}

long long read_from_file(FileDescriptor fd, char* data, std::size_t size) {
    return _read(fd, data, static_cast<unsigned>(size));
}

// Appending descriptors write at the end whatever the position, so moving it to read is harmless.
int last_byte_of_file(FileDescriptor fd) {
    if (_lseeki64(fd, -1, SEEK_END) < 0) {
        return -1;
    }
    unsigned char byte = 0;
    return _read(fd, &byte, 1) == 1 ? byte : -1;
}

int sync_file(FileDescriptor fd) {
    return _commit(fd);
}

int close_file(FileDescriptor fd) {
    return _close(fd);
}

void sync_directory(const fs::path&) {}  // Windows has no directory handle to flush.

void replace_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("cannot move " + windows::wide_to_utf8(from.wstring()) + " to " +
                                 windows::wide_to_utf8(to.wstring()) + ": " +
                                 windows::windows_error_text(error));
    }
}

bool regular_file_size(FileDescriptor fd, std::uintmax_t& size) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) {
        return false;
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}

bool is_own_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    localtime_s(&local, &time);
    return local;
}

}  // namespace mirelo::platform
