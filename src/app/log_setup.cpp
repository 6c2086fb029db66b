#include "app/log_setup.h"

#include <map>
#include <memory>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>

#include "app/logging_internal.h"
#include "app/rotating_log_file.h"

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

Logger setup_logging(const SettingsSource& settings, const std::filesystem::path& log_dir) {
    std::filesystem::create_directories(log_dir);
    const spdlog::level::level_enum level = log_level_from_setting(settings);

    auto file = std::make_shared<RotatingLogFile>(log_dir / LOG_FILE_NAME, LOG_FILE_SIZE_LIMIT,
                                                  LOG_FILE_BACKUPS);
    file->set_formatter(make_line_formatter());
    auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    console->set_formatter(make_line_formatter());

    shared_log_destinations()->set_sinks({file, console});
    spdlog::set_level(level);
    return Logger("Mirelo");
}

}  // namespace mirelo
