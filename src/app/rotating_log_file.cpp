#include "app/rotating_log_file.h"

#include <string_view>
#include <system_error>
#include <utility>

#include <spdlog/common.h>

#include "platform/private_files.h"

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

bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

RotatingLogFile::RotatingLogFile(fs::path file, std::uintmax_t size_limit, int backups,
                                 bool crlf_line_ends)
    : file_(std::move(file)),
      size_limit_(size_limit),
      backups_(backups),
      crlf_line_ends_(crlf_line_ends),
      rotate_at_(size_limit) {
    // Backups left by an older run that wrote them with the umask's mode.
    for (int number = 1; number <= backups_; ++number) {
        std::error_code ignored;
        if (fs::is_regular_file(backup(number), ignored)) {
            fs::permissions(backup(number), fs::perms::owner_read | fs::perms::owner_write,
                            ignored);
        }
    }
    open();
}

void RotatingLogFile::open() {
    try {
        platform::make_private_file(file_);
    } catch (const fs::filesystem_error& e) {
        throw spdlog::spdlog_ex("cannot open the log file " + file_.string() + ": " +
                                e.code().message());
    }
    out_.clear();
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

std::string RotatingLogFile::move_backups_up() {
    std::error_code error;
    if (backups_ <= 0) {
        fs::remove(file_, error);
        return error ? error.message() : std::string();
    }
    // A failed removal of the oldest shows in the move onto it, where it matters.
    fs::remove(backup(backups_), error);
    // Each step stops at the first failure, so no move replaces a backup that could not move on.
    for (int number = backups_ - 1; number >= 1; --number) {
        if (!fs::exists(backup(number), error)) {
            continue;
        }
        fs::rename(backup(number), backup(number + 1), error);
        if (error) {
            return backup(number).filename().string() + ": " + error.message();
        }
    }
    fs::rename(file_, backup(1), error);
    if (error) {
        return file_.filename().string() + ": " + error.message();
    }
    return {};
}

std::string RotatingLogFile::rotate() {
    out_.close();
    const std::string failure = move_backups_up();
    // After a failure the current file is still in place: it is reopened and appended to.
    open();
    return failure;
}

void RotatingLogFile::note_failed_rotation(const spdlog::details::log_msg& msg,
                                           const std::string& reason) {
    const std::string text = "cannot rotate the log file (" + reason + "); appending to it";
    spdlog::details::log_msg note(msg.time, spdlog::source_loc{}, "Mirelo", spdlog::level::warn,
                                  text);
    spdlog::memory_buf_t line;
    formatter_->format(note, line);
    if (crlf_line_ends_) {
        use_crlf(line);
    }
    write(line);
}

// Cuts a line that alone would reach the limit, at a character boundary, keeping its line end.
void RotatingLogFile::fit_within_limit(spdlog::memory_buf_t& line) const {
    if (line.size() < size_limit_) {
        return;
    }
    const std::string_view line_end = crlf_line_ends_ ? "\r\n" : "\n";
    if (size_limit_ <= line_end.size()) {
        line.clear();
        return;
    }
    std::size_t cut = static_cast<std::size_t>(size_limit_) - 1 - line_end.size();
    while (cut > 0 && is_utf8_continuation(line[cut])) {
        --cut;
    }
    line.resize(cut);
    line.append(line_end.data(), line_end.data() + line_end.size());
}

void RotatingLogFile::write(const spdlog::memory_buf_t& line) {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    size_ += line.size();
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (crlf_line_ends_) {
        use_crlf(line);
    }
    fit_within_limit(line);
    if (!out_.is_open()) {
        open();
    }
    if (size_ > 0 && size_ + line.size() >= rotate_at_) {
        const std::string failure = rotate();
        if (failure.empty()) {
            rotate_at_ = size_limit_;
        } else {
            rotate_at_ = size_ + size_limit_;
            note_failed_rotation(msg, failure);
        }
    }
    write(line);
}

void RotatingLogFile::flush_() {
    out_.flush();
}

}  // namespace mirelo
