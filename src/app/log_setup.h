#pragma once
// The program's log configuration: the rotating velquin.log in the settings directory and the
// console, both at the level the `log_level` setting names.

#include <cstdint>
#include <filesystem>

#include <spdlog/common.h>

#include "base/logging.h"
#include "settings/settings_manager.h"

namespace mirelo {

// 5 MiB: no log file ever reaches this size.
constexpr std::uintmax_t LOG_FILE_SIZE_LIMIT = 5242880;
constexpr int LOG_FILE_BACKUPS = 3;
constexpr const char* LOG_FILE_NAME = "velquin.log";

// DEBUG, INFO, WARNING (or WARN), ERROR, CRITICAL (or FATAL) and NOTSET (everything); a missing
// key or any other value (lower case included) means INFO.
spdlog::level::level_enum log_level_from_setting(const SettingsSource& settings);

// Creates `log_dir` (owner-only), writes the lines kept since the provisional configuration to the
// log file, replaces every destination (the provisional ones included) with the log file and
// then standard output, sets the level and returns the logger "Mirelo". A log file that cannot
// be opened (a read-only folder) leaves standard output alone, with one warning saying why.
// Throws when the directory cannot be made.
Logger setup_logging(const SettingsSource& settings,
                     const std::filesystem::path& log_dir = SETTINGS_DIR());

}  // namespace mirelo
