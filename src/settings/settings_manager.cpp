#include "settings/settings_manager.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "app/logging.h"
#include "platform/private_files.h"
#include "settings/settings_file.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace mirelo {
namespace {

namespace fs = std::filesystem;

// API keys, in the order they are resolved and saved.
constexpr const char* _SECRET_KEYS[] = {"openai_api_key", "groq_api_key"};
constexpr const char* _ENC_SUFFIX = "_enc";

const Logger& log() {
    static const Logger logger("settings_manager");
    return logger;
}

bool is_secret_key(const std::string& name) {
    for (const char* key : _SECRET_KEYS) {
        if (name == key) {
            return true;
        }
    }
    return false;
}

bool ends_with_enc(const std::string& name) {
    const std::string suffix = _ENC_SUFFIX;
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Non-empty text, or "" for anything else (absent, null, a number ...).
std::string non_empty_text(const Json& object, const std::string& name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

std::string read_whole_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return text.str();
}

const char* environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The variable that names the home directory, else what the system records for the user, so a
// program started without HOME (or USERPROFILE) still finds its settings.
fs::path user_home_directory() {
#ifdef _WIN32
    if (const char* profile = environment_text("USERPROFILE")) {
        return fs::path(profile);
    }
    const char* drive = environment_text("HOMEDRIVE");
    const char* path = environment_text("HOMEPATH");
    if (drive != nullptr && path != nullptr) {
        return fs::path(std::string(drive) + path);
    }
    throw std::runtime_error("the home directory is unknown (USERPROFILE is not set)");
#else
    if (const char* home = environment_text("HOME")) {
        return home;
    }
    const struct passwd* entry = ::getpwuid(::getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
        return entry->pw_dir;
    }
    throw std::runtime_error("the home directory is unknown (HOME is not set)");
#endif
}

}  // namespace

const Json& DEFAULT_SETTINGS() {
    static const Json defaults =
        Json{{"hotkey", "Key.alt_r"},          {"recording_mode", "hold"},
             {"microphone", nullptr},          {"paste_delay_before_ms", 50},
             {"paste_delay_after_ms", 150},    {"min_recording_ms", 300},
             {"stt_backend", "cloud"},         {"cloud_provider", "groq"},
             {"openai_api_key", ""},           {"groq_api_key", ""},
             {"stt_language", "ja"},           {"enable_text_processing", true},
             {"enable_filler_removal", true},  {"enable_punctuation_fix", true},
             {"enable_term_dictionary", true}, {"user_dictionary", Json::array()},
             {"enable_audio_feedback", true},  {"launch_on_startup", false}};
    return defaults;
}

std::filesystem::path SETTINGS_DIR() {
    return user_home_directory() / ".velquin";
}

std::filesystem::path SETTINGS_FILE() {
    return SETTINGS_DIR() / "settings.json";
}

SettingsManager::SettingsManager(std::shared_ptr<SecretStore> secrets,
                                 std::filesystem::path settings_dir)
    : secrets_(std::move(secrets)), dir_(std::move(settings_dir)), _settings(DEFAULT_SETTINGS()) {
    if (!secrets_) {
        throw std::invalid_argument("SettingsManager needs a secret store");
    }
    // A directory that cannot be created ends the start-up: nothing could ever be saved. It is the
    // owner's alone, like the log beside the settings.
    platform::create_private_directories(dir_);
    load();
}

void SettingsManager::load() {
    const fs::path file = settings_file();
    std::error_code probe_error;
    const bool present = fs::exists(file, probe_error);
    if (!present && !probe_error) {
        log().info("Settings file not found. Creating with defaults");
        save();
        return;
    }
    try {
        const std::string text = read_whole_file(file);
        const Json saved = Json::parse(text);
        if (!saved.is_object()) {
            throw std::runtime_error(std::string("the top level is ") + saved.type_name() +
                                     ", not an object");
        }
        const bool found_clear_key = _apply_saved(saved);
        log().info("Loaded settings: %s", file.string().c_str());
        if (found_clear_key) {
            save();
            log().info("Migrated plaintext API keys to encrypted storage");
        }
    } catch (const std::exception& e) {
        log().error("Failed to load settings file: %s", e.what());
    }
}

bool SettingsManager::_apply_saved(const Json& saved) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, value] : saved.items()) {
            if (is_secret_key(name) || ends_with_enc(name)) {
                continue;
            }
            _settings[name] = value;
        }
    }
    bool found_clear_key = false;
    for (const char* key : _SECRET_KEYS) {
        std::string value = non_empty_text(saved, key);
        if (!value.empty()) {
            found_clear_key = true;
        } else if (!secrets_->uses_companions()) {
            value = _read_from_credential_store(key);
        } else {
            value = _decrypt_companion(key, non_empty_text(saved, key + std::string(_ENC_SUFFIX)));
        }
        std::lock_guard lock(mutex_);
        _settings[key] = value;
    }
    return found_clear_key;
}

std::string SettingsManager::_read_from_credential_store(const std::string& key) {
    SecretRead read = secrets_->read(key);
    if (!read.ok) {
        log().error("Keychain読み込みエラー (%s): %s", key.c_str(), read.error.c_str());
        return {};
    }
    std::lock_guard lock(mutex_);
    _keychain_load_ok.insert(key);
    return read.value;
}

std::string SettingsManager::_decrypt_companion(const std::string& key,
                                                const std::string& companion) {
    if (companion.empty()) {
        return {};
    }
    try {
        return secrets_->decrypt(companion);
    } catch (const std::exception& e) {
        log().error("Failed to decrypt API key (%s): %s", key.c_str(), e.what());
        return {};
    }
}

std::string SettingsManager::_protect_secret(const std::string& key, const std::string& value,
                                             bool user_initiated) {
    if (secrets_->uses_companions()) {
        if (value.empty()) {
            return {};
        }
        try {
            return secrets_->encrypt(value);
        } catch (const std::exception& e) {
            log().error("Failed to encrypt API key (%s): %s", key.c_str(), e.what());
            return {};
        }
    }
    // An empty key may only mean that the store failed to deliver it at start-up; writing it
    // would destroy the stored key. It is written only when the user confirmed the empty field
    // and that field really showed the stored value.
    bool confirmed_empty = false;
    {
        std::lock_guard lock(mutex_);
        confirmed_empty = user_initiated && _keychain_load_ok.count(key) > 0;
    }
    if (!value.empty() || confirmed_empty) {
        std::string error;
        if (secrets_->write(key, value, error)) {
            if (!value.empty()) {
                std::lock_guard lock(mutex_);
                _keychain_load_ok.insert(key);
            }
        } else {
            log().error("Keychain保存エラー (%s): %s", key.c_str(), error.c_str());
        }
    }
    return {};
}

SaveResult SettingsManager::save(bool user_initiated) {
    try {
        platform::create_private_directories(dir_);
        Json copy = get_all();
        std::string companions[std::size(_SECRET_KEYS)];
        for (std::size_t i = 0; i < std::size(_SECRET_KEYS); ++i) {
            const std::string key = _SECRET_KEYS[i];
            const std::string value = non_empty_text(copy, key);
            copy[key] = "";
            companions[i] = _protect_secret(key, value, user_initiated);
        }
        // The companions always close the file, whatever the map holds.
        for (std::size_t i = 0; i < std::size(_SECRET_KEYS); ++i) {
            copy.erase(_SECRET_KEYS[i] + std::string(_ENC_SUFFIX));
        }
        for (std::size_t i = 0; i < std::size(_SECRET_KEYS); ++i) {
            copy[_SECRET_KEYS[i] + std::string(_ENC_SUFFIX)] = companions[i];
        }
        const fs::path file = settings_file();
        write_file_atomically(file, serialize_settings(copy));
        log().info("Saved settings: %s", file.string().c_str());
        return {};
    } catch (const std::exception& e) {
        log().error("Failed to save settings file: %s", e.what());
        return {false, e.what()};
    }
}

Json SettingsManager::get(const std::string& key, const Json& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = _settings.find(key);
    return it == _settings.end() ? fallback : *it;
}

SaveResult SettingsManager::set(const std::string& key, const Json& value) {
    {
        std::lock_guard lock(mutex_);
        _settings[key] = value;
    }
    return save();
}

SaveResult SettingsManager::batch_update(const Json& updates, bool user_initiated) {
    if (!updates.is_object()) {
        const std::string reason =
            std::string("settings updates must be an object, not ") + updates.type_name();
        log().error("Failed to save settings file: %s", reason.c_str());
        return {false, reason};
    }
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, value] : updates.items()) {
            _settings[name] = value;
        }
    }
    return save(user_initiated);
}

Json SettingsManager::get_all() const {
    std::lock_guard lock(mutex_);
    return _settings;
}

SaveResult SettingsManager::reset() {
    {
        std::lock_guard lock(mutex_);
        _settings = DEFAULT_SETTINGS();
    }
    SaveResult result = save(true);
    log().info("Settings reset to defaults");
    return result;
}

std::set<std::string> SettingsManager::keychain_load_ok() const {
    std::lock_guard lock(mutex_);
    return _keychain_load_ok;
}

}  // namespace mirelo
