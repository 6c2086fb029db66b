#pragma once
// For setup_logging only: the destinations every logger writes to, the line layout, and the
// lines kept from before the log file existed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

namespace mirelo {

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_log_destinations();
// The program's line layout; the message is cut to LOG_MESSAGE_LIMIT bytes.
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Why a class: the settings store logs while it loads, before the log file can be opened (its
// folder and level come from the settings). Those lines are kept here, up to a bound, so that
// setup_logging can write them to the file; they reach the console at once anyway.
class EarlyLineBuffer final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    static constexpr std::size_t MAX_LINES = 1000;
    static constexpr std::size_t MAX_BYTES = 1024 * 1024;

    struct Kept {
        std::vector<spdlog::details::log_msg_buffer> lines;  // oldest first
        std::size_t left_out = 0;                            // lines past the bound
    };
    // Everything kept so far; the buffer is empty afterwards.
    Kept take();

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

  private:
    Kept kept_;
    std::size_t bytes_ = 0;
};

// The one buffer that the provisional configuration writes to.
std::shared_ptr<EarlyLineBuffer> early_line_buffer();

}  // namespace mirelo
