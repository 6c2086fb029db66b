/*
 * Gathers writes in a 1 MiB memory buffer and hands them on in large pieces, reporting failures as
 * FileWriteError with a flag for a full disk. A file starts in one of the two factories, takes any
 * number of writes and ends with finish() or abandon(). The object owns its descriptor, and -1 in
 * fd_ means nothing is left to close. The destructor closes without flushing, so bytes still
 * buffered at that point are dropped.
 */
#include "models/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirelo::models {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 20;

// A used-up quota and a file grown past the size limit count as a full disk too.
bool is_no_space(int error_number) {
#ifdef EDQUOT
    if (error_number == EDQUOT) {
        return true;
    }
#endif
    return error_number == ENOSPC || error_number == EFBIG;
}

}  // namespace

OutputFile OutputFile::create_new(const fs::path& path) {
    int error_number = 0;
    const platform::FileDescriptor fd = platform::create_new_private_file(path, error_number);
    if (fd < 0) {
        throw FileWriteError("cannot create " + path.string() + ": " + std::strerror(error_number),
                             is_no_space(error_number));
    }
    return OutputFile(path, fd);
}

OutputFile OutputFile::open_for_appending(const fs::path& path) {
    int error_number = 0;
    const platform::FileDescriptor fd = platform::open_for_appending(path, error_number);
    if (fd < 0) {
        throw FileWriteError("cannot open " + path.string() + ": " + std::strerror(error_number),
                             is_no_space(error_number));
    }
    return OutputFile(path, fd);
}

OutputFile::OutputFile(fs::path path, platform::FileDescriptor fd)
    : path_(std::move(path)), fd_(fd) {
    buffer_.reserve(BUFFER_BYTES);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    // The moved-from object must give up the descriptor, or its destructor would close the file
    // under the new owner.
    other.fd_ = -1;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        platform::close_file(fd_);
    }
}

void OutputFile::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.size() + size > BUFFER_BYTES) {
        _flush();
    }
    // Order is kept because the buffer is empty here: with a size this large, any buffered byte
    // pushed the sum over the limit and was flushed above.
    if (size >= BUFFER_BYTES) {
        _write_all(bytes, size);
        return;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

void OutputFile::sync() {
    _flush();
    if (platform::sync_file(fd_) != 0) {
        _fail("cannot sync", errno);
    }
}

void OutputFile::finish() {
    sync();
    const platform::FileDescriptor fd = fd_;
    // Cleared before closing, so that a failing close is not followed by a second one from
    // abandon() or the destructor.
    fd_ = -1;
    if (platform::close_file(fd) != 0) {
        _fail("cannot close", errno);
    }
}

void OutputFile::abandon() {
    buffer_.clear();
    if (fd_ >= 0) {
        platform::close_file(fd_);
        fd_ = -1;
    }
}

void OutputFile::_flush() {
    // Emptied also after a failure: those bytes are never written a second time.
    try {
        _write_all(buffer_.data(), buffer_.size());
    } catch (...) {
        buffer_.clear();
        throw;
    }
    buffer_.clear();
}

void OutputFile::_write_all(const char* bytes, std::size_t size) {
    // Pieces of at most 1 GiB: the Windows C runtime counts in 32 bits.
    constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;
    while (size > 0) {
        const long long written = platform::write_to_file(fd_, bytes, std::min(size, MAX_PIECE));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes is reported as a full disk; retrying it could loop forever.
        if (written <= 0) {
            _fail("cannot write", written == 0 ? ENOSPC : errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::_fail(const char* what, int error_number) const {
    throw FileWriteError(
        std::string(what) + " " + path_.string() + ": " + std::strerror(error_number),
        is_no_space(error_number));
}

}  // namespace mirelo::models
