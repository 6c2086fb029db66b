#pragma once
// Collects the lines one logger writes, at every level, for the duration of a test.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/logging.h"
#include "base/logging_internal.h"

namespace mirelo::testing {

class LogCapture {
  public:
    explicit LogCapture(const std::string& logger_name)
        : logger_(logger_named(logger_name)), saved_level_(logger_->level()) {
        sink_->set_pattern("[%l] %v");
        shared_log_destinations()->add_sink(sink_);
        logger_->set_level(spdlog::level::debug);
    }
    ~LogCapture() {
        shared_log_destinations()->remove_sink(sink_);
        logger_->set_level(saved_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines as "[level] message", oldest first.
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    bool contains(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l.find(line) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum saved_level_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

}  // namespace mirelo::testing
