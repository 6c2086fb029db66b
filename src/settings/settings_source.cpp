/*
 * Reads settings as a definite type, whatever JSON the store holds. Each reader passes its
 * fallback to the virtual get(), so an absent key comes back with the right type and without a
 * warning, while a stored value of another type, null included, is logged and replaced.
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

void warn_wrong_type(const std::string& key, const char* wanted, const Json& value) {
    store_log().warning("Setting %s is not %s (found %s); using its default", key.c_str(), wanted,
                        value.type_name());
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
        // Values within the limit lose their fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
        // 1e30 fails the test and ends in the warning and the fallback.
        if (std::isfinite(number) && number > -limit && number < limit) {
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

Json SettingsSource::get_array(const std::string& key) const {
    const Json value = get(key, Json::array());
    if (value.is_array()) {
        return value;
    }
    warn_wrong_type(key, "a sequence", value);
    // The empty list stands in for the wrong value, so callers can loop over the result without
    // checking its type.
    return Json::array();
}

}  // namespace mirelo
