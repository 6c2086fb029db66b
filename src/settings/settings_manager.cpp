#include "settings/settings_manager.h"

#include <iterator>
#include <stdexcept>
#include <utility>

#include "base/logging.h"
#include "platform/private_files.h"
#include "settings/settings_file.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

constexpr const auto& _SECRET_KEYS = API_KEY_SETTINGS;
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
    // The length test must come first: for a shorter name the subtraction would wrap around.
    // "openai_api_key_enc" has 18 characters, so the last 4 are compared from position 14.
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

// Where a save writes: through a symbolic link to its target, which must then be a regular file
// (or not exist yet); replacing a device or a directory at the far end of a link is no save.
fs::path save_target_of(const fs::path& file) {
    const fs::path target = final_target_of(file);
    // Equal paths mean that no link was followed, so only the far end of a link is checked here.
    if (target != file) {
        std::error_code error;
        // The error_code form does not throw for a missing target; its status then counts as not
        // existing, and the save may create the file.
        const fs::file_status status = fs::status(target, error);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            throw std::runtime_error("cannot save through the link " + file.string() +
                                     ": its target " + target.string() + " is not a regular file");
        }
    }
    return target;
}

}  // namespace

const Json& DEFAULT_SETTINGS() {
    // Built once, on the first call, and safe to reach from several threads at once. A key not
    // marked `written` gets no entry, so get() answers its caller's fallback until something
    // stores it.
    static const Json defaults = [] {
        Json table = Json::object();
        const auto add = [&table](const auto& key) {
            if (key.first_start == FirstStart::written) {
                table[key.name] = key.default_json();
            }
        };
#define MIRELO_ADD_DEFAULT(key, kind, fallback, first_start) add(keys::key);
        MIRELO_SETTING_KEYS(MIRELO_ADD_DEFAULT)
#undef MIRELO_ADD_DEFAULT
        return table;
    }();
    return defaults;
}

std::filesystem::path SETTINGS_DIR() {
    return platform::user_home_directory() / ".velquin";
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
    for (const fs::path& stale : remove_stale_temporary_files(dir_)) {
        log().info("Removed a temporary file left by an interrupted save: %s",
                   stale.string().c_str());
    }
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
    bool readable = false;
    try {
        const Json saved = parse_settings_text(read_settings_text(file));
        if (!saved.is_object()) {
            throw std::runtime_error(std::string("the top level is ") + saved.type_name() +
                                     ", not an object");
        }
        readable = true;
        const bool found_clear_key = _apply_saved(saved);
        log().info("Loaded settings: %s", file.string().c_str());
        if (found_clear_key) {
            // The save logs the migration once it really protected the keys.
            save();
        }
    } catch (const std::exception& e) {
        log().error("Failed to load settings file: %s", e.what());
        // What the user wrote is kept before anything replaces it; only a regular file can be.
        std::error_code error;
        keep_copy_before_save_ = !readable && fs::is_regular_file(file, error);
        if (!readable) {
            unreadable_at_start_ = true;
            _read_keys_without_the_file();
        }
    }
}

// The keys a credential store holds do not depend on the file: a file that cannot be read must
// not leave the program without them. Companions live in the file itself and are lost with it.
void SettingsManager::_read_keys_without_the_file() {
    if (secrets_->uses_companions()) {
        return;
    }
    for (const char* key : _SECRET_KEYS) {
        const std::string value = _read_from_credential_store(key);
        std::lock_guard lock(mutex_);
        _settings[key] = value;
    }
}

bool SettingsManager::file_was_unreadable_at_start() const {
    std::lock_guard lock(mutex_);
    return unreadable_at_start_;
}

bool SettingsManager::_apply_saved(const Json& saved) {
    {
        std::lock_guard lock(mutex_);
        merge_members(_settings, saved, [](const std::string& name) {
            return is_secret_key(name) || ends_with_enc(name);
        });
    }
    bool found_clear_key = false;
    for (const char* key : _SECRET_KEYS) {
        const std::string companion_name = key + std::string(_ENC_SUFFIX);
        secrets_in_file_[key] = {
            non_empty_text(saved, key),
            secrets_->uses_companions() ? non_empty_text(saved, companion_name) : std::string()};
        std::string value = non_empty_text(saved, key);
        if (!value.empty()) {
            found_clear_key = true;
        } else if (!secrets_->uses_companions()) {
            value = _read_from_credential_store(key);
        } else {
            value = _decrypt_companion(key, non_empty_text(saved, companion_name));
        }
        std::lock_guard lock(mutex_);
        _settings[key] = value;
    }
    return found_clear_key;
}

// Only a successful read marks the key as loaded, even when the stored value is empty.
// _write_to_credential_store relies on that mark to tell a key the user emptied from one the store
// failed to deliver.
std::string SettingsManager::_read_from_credential_store(const std::string& key) {
    SecretRead read = secrets_->read(key);
    if (!read.ok) {
        log().error("Keychain読み込みエラー (%s): %s", key.c_str(), read.error.c_str());
        return {};
    }
    std::lock_guard lock(mutex_);
    _keychain_load_ok.insert(key);
    stored_secrets_[key] = read.value;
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

SettingsManager::ProtectedSecret SettingsManager::_protect_secret(const std::string& key,
                                                                  const std::string& value,
                                                                  bool user_initiated) {
    if (!secrets_->uses_companions()) {
        return _write_to_credential_store(key, value, user_initiated);
    }
    // An empty key needs no encryption: the result is ok with an empty companion, and `secured`
    // stays false.
    if (value.empty()) {
        return {};
    }
    try {
        return {true, secrets_->encrypt(value), {}, true};
    } catch (const std::exception& e) {
        log().error("Failed to encrypt API key (%s): %s", key.c_str(), e.what());
        return {false, {}, "APIキー (" + key + ") を暗号化できませんでした: " + e.what(), false};
    }
}

// Decides from what this run knows of the store whether a write is needed. Suppose start-up read
// "abc": an automatic save with "abc" writes nothing, a user's save with "abc" writes it again,
// and a user's save with an empty field erases it. Had the read failed, the empty field would
// write nothing.
SettingsManager::ProtectedSecret SettingsManager::_write_to_credential_store(
    const std::string& key, const std::string& value, bool user_initiated) {
    bool confirmed_empty = false;
    bool unchanged = false;
    {
        // Both answers are taken under one lock, which is released before the store is called, as
        // that call may wait for an unlock prompt.
        std::lock_guard lock(mutex_);
        confirmed_empty = user_initiated && _keychain_load_ok.count(key) > 0;
        const auto stored = stored_secrets_.find(key);
        unchanged = stored != stored_secrets_.end() && stored->second == value;
    }
    // An empty key may only mean that the store failed to deliver it at start-up; writing it
    // would destroy the stored key. It is written only when the user confirmed the empty field
    // and that field really showed the stored value (and the entry is not empty already). An
    // automatic save leaves an entry that already holds the key alone: every write may raise
    // the store's unlock prompt.
    const bool write =
        value.empty() ? confirmed_empty && !unchanged : (user_initiated || !unchanged);
    if (!write) {
        // Skipping the write is still a success; `secured` is true only if the store is known to
        // hold this very key.
        return {true, {}, {}, !value.empty() && unchanged};
    }
    std::string error;
    if (!secrets_->write(key, value, error)) {
        log().error("Keychain保存エラー (%s): %s", key.c_str(), error.c_str());
        return {
            false, {}, "APIキー (" + key + ") をキーストアに保存できませんでした: " + error, false};
    }
    std::lock_guard lock(mutex_);
    // Recorded only after a successful write, so after a failure the value still counts as changed
    // and the next save tries again.
    stored_secrets_[key] = value;
    // An empty value needs no mark: it is written only for a key that already has one.
    if (!value.empty()) {
        _keychain_load_ok.insert(key);
    }
    return {true, {}, {}, !value.empty()};
}

SaveResult SettingsManager::save(bool user_initiated) {
    try {
        platform::create_private_directories(dir_);
        Json copy = get_all();
        // A key that cannot be protected is never dropped: the file keeps what it held for it
        // (a key found there in clear stays in clear until a save protects it), the map keeps
        // the key, and the save reports why.
        std::map<std::string, SecretInFile> written;
        std::string key_failures;
        bool clear_before = false;
        bool clear_after = false;
        bool secured_clear_key = false;
        std::map<std::string, std::string> secured;
        for (const char* name : _SECRET_KEYS) {
            const std::string key = name;
            const SecretInFile before = secrets_in_file_[key];
            const std::string value = non_empty_text(copy, key);
            const ProtectedSecret secret = _protect_secret(key, value, user_initiated);
            if (secret.secured) {
                secured[key] = value;
            }
            SecretInFile after;
            if (secret.ok) {
                after.companion = secret.companion;
            } else {
                after = before;
                key_failures += (key_failures.empty() ? "" : "; ") + secret.error;
            }
            clear_before = clear_before || !before.clear.empty();
            clear_after = clear_after || !after.clear.empty();
            secured_clear_key = secured_clear_key || (!before.clear.empty() && secret.secured);
            copy[key] = after.clear;
            written[key] = after;
        }
        // The companions always close the file, whatever the map holds.
        for (const char* key : _SECRET_KEYS) {
            copy.erase(key + std::string(_ENC_SUFFIX));
        }
        for (const char* key : _SECRET_KEYS) {
            copy[key + std::string(_ENC_SUFFIX)] = written[key].companion;
        }
        const fs::path file = settings_file();
        const fs::path target = save_target_of(file);
        // The layout adds indentation, so a file near the read limit can come back over it;
        // writing it would make the next start refuse the whole file.
        const std::string text = serialize_settings(copy);
        refuse_unreadable_size(text.size());
        if (keep_copy_before_save_) {
            _keep_unreadable_file();
        }
        write_file_atomically(target, text);
        secrets_in_file_ = written;
        log().info("Saved settings: %s", file.string().c_str());
        if (clear_before && !clear_after && secured_clear_key) {
            log().info("Migrated plaintext API keys to encrypted storage");
        }
        for (const auto& [key, value] : secured) {
            _note_copies_holding(key, value);
        }
        if (!key_failures.empty()) {
            return {false, key_failures};
        }
        return {};
    } catch (const std::exception& e) {
        log().error("Failed to save settings file: %s", e.what());
        return {false, e.what(), false};
    }
}

void SettingsManager::_note_copies_holding(const std::string& key, const std::string& value) {
    // Each protected value is looked for once: the copies do not change while the program runs.
    const auto checked = copies_checked_for_.find(key);
    if (checked != copies_checked_for_.end() && checked->second == value) {
        return;
    }
    copies_checked_for_[key] = value;
    for (const fs::path& copy : broken_copies_holding(settings_file(), value)) {
        log().warning(
            "The API key (%s) is protected now, but the copy %s still holds it in clear; delete "
            "that copy once nothing in it is needed",
            key.c_str(), copy.string().c_str());
    }
}

void SettingsManager::_keep_unreadable_file() {
    const std::optional<fs::path> copy = keep_broken_copy(settings_file());
    // Cleared even when no copy came back, so later saves do not try again. An exception from the
    // call above leaves it set and ends the save before the file is replaced.
    keep_copy_before_save_ = false;
    if (!copy) {
        return;
    }
    log().warning("Kept a copy of the settings file that could not be read: %s",
                  copy->string().c_str());
    untold_copy_ = *copy;
    _tell_unreadable_copy();
}

// Needs both a copy to tell of and a handler, and either may arrive first, so both callers come
// through here. Within a save the handler runs before the new file is written.
void SettingsManager::_tell_unreadable_copy() {
    if (!untold_copy_ || !unreadable_file_handler_) {
        return;
    }
    const fs::path copy = *untold_copy_;
    // Reset before the call, so a handler that saves or registers another handler is not told of
    // the same copy twice.
    untold_copy_.reset();
    unreadable_file_handler_(copy);
}

void SettingsManager::on_unreadable_file_kept(
    std::function<void(const std::filesystem::path& copy)> handler) {
    unreadable_file_handler_ = std::move(handler);
    _tell_unreadable_copy();
}

Json SettingsManager::get(const std::string& key, const Json& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = _settings.find(key);
    // The value is copied while the lock is held; a reference into the map could be changed by a
    // later write.
    return it == _settings.end() ? fallback : *it;
}

SaveResult SettingsManager::set(const std::string& key, const Json& value) {
    {
        std::lock_guard lock(mutex_);
        _settings[key] = value;
    }
    // The lock must be gone by now, because save() takes it again through get_all(). This save is
    // not user initiated, so setting an API key to empty does not erase it from the credential
    // store.
    return save();
}

SaveResult SettingsManager::batch_update(const Json& updates, bool user_initiated) {
    if (!updates.is_object()) {
        const std::string reason =
            std::string("settings updates must be an object, not ") + updates.type_name();
        log().error("Failed to save settings file: %s", reason.c_str());
        return {false, reason, false};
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
    // Passing true makes an emptied key count as confirmed, so one that was loaded from the
    // credential store is erased there too.
    SaveResult result = save(true);
    log().info("Settings reset to defaults");
    return result;
}

std::set<std::string> SettingsManager::keychain_load_ok() const {
    std::lock_guard lock(mutex_);
    return _keychain_load_ok;
}

}  // namespace mirelo
