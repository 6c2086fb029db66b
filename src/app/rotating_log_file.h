#pragma once
// The log file destination: appends to velquin.log and rotates it before a line would bring it to
// its size limit, keeping velquin.log.1 (newest) to velquin.log.<backups> (oldest).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "platform/platform.h"

namespace mirelo {

// WORKAROUND: spdlog's own rotating sink names its backups "velquin.1.log" and lets a file reach
// its limit exactly; this program's backups are "velquin.log.1" and every file stays below it.
class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Opens (creates) `file` for appending. Throws spdlog::spdlog_ex when it cannot be opened.
    // With `crlf_line_ends` every line break is written as CR LF, the breaks inside a message
    // (the failure line under it) included, as a Windows text file has them.
    RotatingLogFile(std::filesystem::path file, std::uintmax_t size_limit, int backups,
                    bool crlf_line_ends = platform::is_windows());

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    void open();
    void rotate();
    std::filesystem::path backup(int number) const;

    std::filesystem::path file_;
    std::uintmax_t size_limit_;
    int backups_;
    bool crlf_line_ends_;
    std::ofstream out_;
    std::uintmax_t size_ = 0;
};

}  // namespace mirelo
