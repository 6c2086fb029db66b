#include "app/log_setup.h"

#include <exception>
#include <map>
#include <memory>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>

#include "app/rotating_log_file.h"
#include "base/logging_internal.h"
#include "platform/private_files.h"

namespace mirelo {

spdlog::level::level_enum log_level_from_setting(const SettingsSource& settings) {
    static const std::map<std::string, spdlog::level::level_enum> levels = {
        {"DEBUG", spdlog::level::debug},    {"INFO", spdlog::level::info},
        {"WARNING", spdlog::level::warn},   {"WARN", spdlog::level::warn},
        {"ERROR", spdlog::level::err},      {"CRITICAL", spdlog::level::critical},
        {"FATAL", spdlog::level::critical}, {"NOTSET", spdlog::level::trace},
    };
    const Json value = settings.stored(keys::log_level);
    if (!value.is_string()) {
        return spdlog::level::info;
    }
    auto it = levels.find(value.get<std::string>());
    return it == levels.end() ? spdlog::level::info : it->second;
}

namespace {

// The lines of the provisional configuration, at the file's level; they reached the console
// when they were logged.
void write_early_lines(spdlog::sinks::sink& file, spdlog::level::level_enum level) {
    EarlyLineBuffer::Kept early = early_line_buffer()->take();
    for (const auto& line : early.lines) {
        // The sink is called directly, with no logger in front to filter, so the level is compared
        // here: at WARNING an info line is dropped and an error line is written.
        if (line.level >= level) {
            file.log(line);
        }
    }
    if (early.left_out > 0) {
        // log_msg holds only a view of its payload, so the text is a named local that outlives the
        // log call.
        const std::string text = fmt::format(
            "{} more lines logged before the log file existed were not kept", early.left_out);
        file.log(spdlog::details::log_msg("Mirelo", spdlog::level::warn, text));
    }
    file.flush();
}

// A folder the user cannot write to (read-only, or on a read-only medium) still holds settings
// that can be read: the program runs without its log file rather than not at all.
Logger log_to_console_only(const std::shared_ptr<spdlog::sinks::sink>& console,
                           spdlog::level::level_enum level, const std::string& reason) {
    // The early lines reached the console when they were logged.
    early_line_buffer()->take();
    shared_log_destinations()->set_sinks({console});
    spdlog::set_level(level);
    Logger logger("Mirelo");
    logger.warning("%s; this run logs to the console only", reason.c_str());
    return logger;
}

}  // namespace

Logger setup_logging(const SettingsSource& settings, const std::filesystem::path& log_dir) {
    // The log holds every dictated text: its folder is the owner's alone.
    platform::create_private_directories(log_dir);
    const spdlog::level::level_enum level = log_level_from_setting(settings);

    auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    console->set_formatter(make_line_formatter());
    std::shared_ptr<RotatingLogFile> file;
    try {
        file = std::make_shared<RotatingLogFile>(log_dir / LOG_FILE_NAME, LOG_FILE_SIZE_LIMIT,
                                                 LOG_FILE_BACKUPS);
    } catch (const std::exception& e) {
        return log_to_console_only(console, level, e.what());
    }
    file->set_formatter(make_line_formatter());
    write_early_lines(*file, level);

    shared_log_destinations()->set_sinks({file, console});
    // A line another thread logged while the destinations were being replaced.
    write_early_lines(*file, level);
    spdlog::set_level(level);
    return Logger("Mirelo");
}

}  // namespace mirelo
