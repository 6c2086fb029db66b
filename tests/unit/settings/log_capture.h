/*
 * Swaps the sinks of the shared log destinations for one in-memory sink on construction, and puts
 * the saved sinks and global level back on destruction. Log calls append copies to that sink; the
 * search methods work on a snapshot taken under its lock, so reading while another thread logs is
 * possible.
 */
#pragma once
// Collects the lines every logger writes while a test runs (the destinations are restored after).

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/logging.h"
#include "base/logging_internal.h"

namespace mirelo::testing {

struct LogLine {
    std::string logger;
    spdlog::level::level_enum level;
    std::string message;
};

class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        auto destinations = shared_log_destinations();
        saved_ = destinations->sinks();
        destinations->set_sinks({sink_});
        saved_level_ = spdlog::get_level();
        // Lowered to trace so that the global level filters nothing out.
        spdlog::set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        // Captures that overlap must end in reverse order, or an older set of sinks comes back too
        // early.
        shared_log_destinations()->set_sinks(saved_);
        spdlog::set_level(saved_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& line : lines()) {
            result.push_back(line.message);
        }
        return result;
    }
    // Index of the first message that starts with `prefix`, or -1.
    int index_of(const std::string& prefix) const {
        const auto all = messages();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Searching backwards from position 0 can match only at the start.
            if (all[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool contains(const std::string& prefix) const { return index_of(prefix) >= 0; }
    void clear() {
        std::lock_guard lock(sink_->lines_mutex);
        sink_->lines.clear();
    }

  private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        // Separate from the mutex of base_sink, which the readers above do not take.
        std::mutex lines_mutex;
        std::vector<LogLine> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            // The message only views the caller's buffers, so name and text are copied before the
            // call returns.
            lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                             std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };

    std::shared_ptr<Sink> sink_;
    std::vector<spdlog::sink_ptr> saved_;
    spdlog::level::level_enum saved_level_;
};

}  // namespace mirelo::testing
