#pragma once
// One logging set-up for the whole program. Every component logs through a named Logger; all
// loggers write to one shared set of destinations, which setup_logging replaces, so loggers made
// before the log file exists follow it afterwards. Message texts are printf-style.

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/printf.h>
#include <spdlog/spdlog.h>

namespace mirelo {

// 16 KiB: a longer message is cut (at a character boundary, "…" added) so that one huge value
// cannot flood the log.
inline constexpr std::size_t LOG_MESSAGE_LIMIT = 16384;

// How many bytes of `message` a log line keeps: all of it when it fits LOG_MESSAGE_LIMIT,
// otherwise the longest prefix that ends on a UTF-8 character boundary and leaves room for "…".
std::size_t kept_message_bytes(std::string_view message);

// Installs the provisional destinations (INFO, the program's line layout): the console, and the
// buffer that keeps the lines for the log file set up later. Idempotent.
void install_provisional_logging();

// The spdlog logger of that name, attached to the shared destinations (created on first use).
std::shared_ptr<spdlog::logger> logger_named(const std::string& name);

class Logger {
  public:
    explicit Logger(const std::string& name) : logger_(logger_named(name)) {}

    template <typename... Args>
    void debug(const char* format, Args&&... args) const {
        write(spdlog::level::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(const char* format, Args&&... args) const {
        write(spdlog::level::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warning(const char* format, Args&&... args) const {
        write(spdlog::level::warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(const char* format, Args&&... args) const {
        write(spdlog::level::err, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void critical(const char* format, Args&&... args) const {
        write(spdlog::level::critical, format, std::forward<Args>(args)...);
    }

    // The message, then the failure's type and text on the following line ("with traceback").
    template <typename... Args>
    void log_with_failure(spdlog::level::level_enum level, const std::exception& failure,
                          const char* format, Args&&... args) const {
        if (!logger_->should_log(level)) {
            return;
        }
        logger_->log(level, "{}\n{}", fmt::sprintf(format, std::forward<Args>(args)...),
                     describe_failure(failure));
    }

    bool enabled(spdlog::level::level_enum level) const { return logger_->should_log(level); }
    const std::string& name() const { return logger_->name(); }

    // "<type>: <text>" of a failure, as the traceback line shows it.
    static std::string describe_failure(const std::exception& failure);

  private:
    template <typename... Args>
    void write(spdlog::level::level_enum level, const char* format, Args&&... args) const {
        if (!logger_->should_log(level)) {
            return;
        }
        if constexpr (sizeof...(Args) == 0) {
            logger_->log(level, "{}", format);
        } else {
            logger_->log(level, "{}", fmt::sprintf(format, std::forward<Args>(args)...));
        }
    }

    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace mirelo
