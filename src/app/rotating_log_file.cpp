#include "app/rotating_log_file.h"

#include <utility>

#include <spdlog/common.h>

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// Every LF that is not already part of a CR LF becomes CR LF.
void use_crlf(spdlog::memory_buf_t& line) {
    spdlog::memory_buf_t converted;
    char previous = '\0';
    for (const char c : line) {
        if (c == '\n' && previous != '\r') {
            converted.push_back('\r');
        }
        converted.push_back(c);
        previous = c;
    }
    line = std::move(converted);
}

}  // namespace

RotatingLogFile::RotatingLogFile(fs::path file, std::uintmax_t size_limit, int backups,
                                 bool crlf_line_ends)
    : file_(std::move(file)),
      size_limit_(size_limit),
      backups_(backups),
      crlf_line_ends_(crlf_line_ends) {
    open();
}

void RotatingLogFile::open() {
    out_.open(file_, std::ios::binary | std::ios::app);
    if (!out_) {
        throw spdlog::spdlog_ex("cannot open the log file " + file_.string());
    }
    std::error_code error;
    const auto existing = fs::file_size(file_, error);
    size_ = error ? 0 : existing;
}

fs::path RotatingLogFile::backup(int number) const {
    fs::path name = file_;
    name += "." + std::to_string(number);
    return name;
}

void RotatingLogFile::rotate() {
    out_.close();
    std::error_code ignored;
    fs::remove(backup(backups_), ignored);
    for (int number = backups_ - 1; number >= 1; --number) {
        fs::rename(backup(number), backup(number + 1), ignored);
    }
    if (backups_ > 0) {
        fs::rename(file_, backup(1), ignored);
    } else {
        fs::remove(file_, ignored);
    }
    out_.clear();
    out_.open(file_, std::ios::binary | std::ios::trunc);
    size_ = 0;
    if (!out_) {
        // The line is dropped rather than grow a file that could not be rotated; the next line
        // tries again.
        throw spdlog::spdlog_ex("cannot reopen the log file " + file_.string());
    }
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (crlf_line_ends_) {
        use_crlf(line);
    }
    if (size_ > 0 && size_ + line.size() >= size_limit_) {
        rotate();
    }
    if (!out_.is_open()) {
        open();
    }
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    size_ += line.size();
}

void RotatingLogFile::flush_() {
    out_.flush();
}

}  // namespace mirelo
