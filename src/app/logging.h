#pragma once
// One logging set-up for the whole program. Every component logs through a named Logger; all
// loggers write to one shared set of destinations, which setup_logging replaces, so loggers made
// before the log file exists follow it afterwards. Message texts are printf-style.

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <fmt/printf.h>
#include <spdlog/spdlog.h>

namespace mirelo {

// Installs the provisional console destination (INFO, the program's line layout). Idempotent.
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
