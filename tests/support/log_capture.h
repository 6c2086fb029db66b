#pragma once
// Collects the lines the loggers write while a test runs: of every logger, or only of the named
// ones, at every level (the levels are restored afterwards). The other destinations keep
// receiving the lines, so captures may nest.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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
    // Every logger's lines.
    LogCapture() : sink_(std::make_shared<Sink>(std::vector<std::string>{})) {
        saved_global_level_ = spdlog::get_level();
        spdlog::set_level(spdlog::level::trace);
        shared_log_destinations()->add_sink(sink_);
    }
    // The lines of these loggers only.
    explicit LogCapture(std::vector<std::string> logger_names)
        : sink_(std::make_shared<Sink>(logger_names)) {
        for (const auto& name : logger_names) {
            auto logger = logger_named(name);
            saved_levels_.emplace_back(logger, logger->level());
            logger->set_level(spdlog::level::trace);
        }
        shared_log_destinations()->add_sink(sink_);
    }
    explicit LogCapture(const char* logger_name)
        : LogCapture(std::vector<std::string>{logger_name}) {}
    ~LogCapture() {
        shared_log_destinations()->remove_sink(sink_);
        if (saved_global_level_) {
            spdlog::set_level(*saved_global_level_);
        }
        for (const auto& [logger, level] : saved_levels_) {
            logger->set_level(level);
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines, oldest first.
    std::vector<LogLine> records() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    // Each line as "[level] message", with spdlog's level names (debug, info, warning, ...).
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const auto& line : records()) {
            result.push_back("[" + level_name(line) + "] " + line.message);
        }
        return result;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& line : records()) {
            result.push_back(line.message);
        }
        return result;
    }
    // Every line as "[logger] [level] message" and a line break.
    std::string text() const {
        std::string all;
        for (const auto& line : records()) {
            all += "[" + line.logger + "] [" + level_name(line) + "] " + line.message + "\n";
        }
        return all;
    }
    // Some line, as lines() shows it, holds `text`.
    bool contains(const std::string& text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    // Some message is exactly `message`.
    bool has(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    bool has_prefix(const std::string& prefix) const { return index_of(prefix) >= 0; }
    // Index of the first message that starts with `prefix`, or -1.
    int index_of(const std::string& prefix) const {
        const auto all = messages();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    void clear() {
        std::lock_guard lock(sink_->lines_mutex);
        sink_->lines.clear();
    }

  private:
    static std::string level_name(const LogLine& line) {
        const auto name = spdlog::level::to_string_view(line.level);
        return std::string(name.data(), name.size());
    }

    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        explicit Sink(std::vector<std::string> only) : logger_names(std::move(only)) {}
        const std::vector<std::string> logger_names;  // empty: every logger
        std::mutex lines_mutex;
        std::vector<LogLine> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string logger(msg.logger_name.data(), msg.logger_name.size());
            if (!logger_names.empty() &&
                std::find(logger_names.begin(), logger_names.end(), logger) == logger_names.end()) {
                return;
            }
            std::lock_guard lock(lines_mutex);
            lines.push_back({std::move(logger), msg.level,
                             std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };

    std::shared_ptr<Sink> sink_;
    std::optional<spdlog::level::level_enum> saved_global_level_;
    std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>>
        saved_levels_;
};

}  // namespace mirelo::testing
