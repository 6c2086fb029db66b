/*
 * Reads settings whose JSON type cannot be relied on and hands them out as C++ values. Each typed
 * reader passes its fallback to the virtual get(), so an absent key comes back as a value of the
 * right type and gives no warning, while a stored value of another type, null included, is logged
 * and replaced. api_key_values() goes through the same get() but skips a value that is not text
 * without logging it.
 */
#include <cmath>

#include "base/logging.h"
#include "settings/settings_manager.h"

namespace mirelo {
namespace {

const Logger& store_log() {
    static const Logger log("settings_manager");
    return log;
}

// Logs the JSON type name only, so the setting's content stays out of the log.
void warn_wrong_type(const std::string& key, const char* wanted, const Json& value) {
    store_log().warning("Setting %s is not %s (found %s); using its default", key.c_str(), wanted,
                        value.type_name());
}

// The settings store is also built without the Unicode helper, so only ASCII white space is
// taken off here; the engine trims the key it sends itself.
std::string without_surrounding_spaces(const std::string& text) {
    constexpr const char* spaces = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string::npos) {
        return {};
    }
    // The last position exists because the first was found. For " ab\n" first is 1 and last is 2,
    // so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

}  // namespace

std::string SettingsSource::get_string(const std::string& key, const std::string& fallback) const {
    const Json value = get(key, fallback);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    warn_wrong_type(key, "a text", value);
    return fallback;
}

long long SettingsSource::get_int(const std::string& key, long long fallback) const {
    const Json value = get(key, fallback);
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        // A hand-edited 1e30 has no whole-number value: converting it would be undefined.
        const double number = value.get<double>();
        constexpr double limit = 9.2e18;  // just inside the range of long long
        if (std::isfinite(number) && number > -limit && number < limit) {
            // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2, without a
            // warning.
            return static_cast<long long>(number);
        }
    }
    warn_wrong_type(key, "a whole number", value);
    return fallback;
}

bool SettingsSource::get_bool(const std::string& key, bool fallback) const {
    const Json value = get(key, fallback);
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    warn_wrong_type(key, "a boolean", value);
    return fallback;
}

std::vector<std::string> api_key_values(const SettingsSource& settings) {
    std::vector<std::string> values;
    for (const char* name : API_KEY_SETTINGS) {
        const Json value = settings.get(name, "");
        if (value.is_string()) {
            // An empty or blank key still adds an empty string, so callers must expect empty
            // entries.
            values.push_back(without_surrounding_spaces(value.get<std::string>()));
        }
    }
    return values;
}

Json SettingsSource::get_array(const std::string& key) const {
    const Json value = get(key, Json::array());
    if (value.is_array()) {
        return value;
    }
    warn_wrong_type(key, "a sequence", value);
    return Json::array();
}

}  // namespace mirelo
