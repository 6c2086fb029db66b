#pragma once
// The log file destination: appends to velquin.log and rotates it before a line would bring it to
// its size limit, keeping velquin.log.1 (newest) to velquin.log.<backups> (oldest). Every file is
// owner-only (0600): the log holds every dictated text.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "platform/platform.h"

namespace mirelo {

// WORKAROUND: spdlog's own rotating sink names its backups "velquin.1.log" and lets a file reach
// its limit exactly; this program's backups are "velquin.log.1" and every file stays below it.
class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Opens (creates) `file` for appending. Throws spdlog::spdlog_ex when it cannot be opened.
    // A line that alone would reach the limit is cut to fit. When the backups cannot be moved
    // (one held open, say), the current file is kept and appended to, with one line saying
    // why, and the rotation is tried again once the file has grown by another limit's worth.
    // With `crlf_line_ends` every line break is written as CR LF, the breaks inside a message
    // (the failure line under it) included, as a Windows text file has them.
    RotatingLogFile(std::filesystem::path file, std::uintmax_t size_limit, int backups,
                    bool crlf_line_ends = platform::is_windows());

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void open();
    // Empty when rotated; otherwise why not (nothing lost: the current file is open again).
    std::string rotate();
    // Moves the backups up one number and the file to backup 1; the first failure's reason,
    // or empty when every move was made.
    std::string move_backups_up();
    void note_failed_rotation(const spdlog::details::log_msg& msg, const std::string& reason);
    void fit_within_limit(spdlog::memory_buf_t& line) const;
    void write(const spdlog::memory_buf_t& line);
    std::filesystem::path backup(int number) const;

    std::filesystem::path file_;
    std::uintmax_t size_limit_;
    int backups_;
    bool crlf_line_ends_;
    std::ofstream out_;
    std::uintmax_t size_ = 0;
    // The size at which the next rotation is tried: the limit, or further on after a failure.
    std::uintmax_t rotate_at_;
};

}  // namespace mirelo
