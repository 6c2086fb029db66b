#pragma once
// The one settings store of the process: an insertion-ordered map of every setting, kept in
// ~/.velquin/settings.json and saved atomically. API keys are held in clear in memory only; the
// file carries them as encrypted companions (Windows) or the OS credential store holds them.
// Reads are safe from any thread; writes come from the GUI thread.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/secret_store.h"
#include "settings/settings_keys.h"

namespace mirelo {

// The settings that hold API keys, in the order they are resolved and saved.
inline constexpr const char* API_KEY_SETTINGS[] = {"openai_api_key", "groq_api_key"};

// The keys of the table marked `written`, with their defaults, in file order.
const Json& DEFAULT_SETTINGS();
// ~/.velquin (the user profile on Windows), from the home directory at run time.
std::filesystem::path SETTINGS_DIR();
std::filesystem::path SETTINGS_FILE();

// Anything that answers get() like the store: the store itself, or a read-only view over it.
class SettingsSource {
  public:
    virtual ~SettingsSource() = default;
    // The stored value (a copy), or `fallback` when the key is absent. A stored null stays null.
    virtual Json get(const std::string& key, const Json& fallback = nullptr) const = 0;

    // Typed readers for values that may have been hand-edited into the wrong JSON type: a value
    // of another type logs a warning and gives `fallback`.
    std::string get_string(const std::string& key, const std::string& fallback) const;
    long long get_int(const std::string& key, long long fallback) const;
    bool get_bool(const std::string& key, bool fallback) const;
    // A sequence, or an empty one (with the warning) when the value is of another type.
    Json get_array(const std::string& key) const;

    // The value of a setting of the key table, of its kind: absent or of another JSON type (with
    // the warning), the table's default.
    template <typename Kind>
    typename Kind::Value value(const SettingKey<Kind>& key) const {
        if constexpr (std::is_same_v<Kind, TextSetting>) {
            return get_string(key.name, key.fallback);
        } else if constexpr (std::is_same_v<Kind, NumberSetting>) {
            return get_int(key.name, key.fallback);
        } else if constexpr (std::is_same_v<Kind, SwitchSetting>) {
            return get_bool(key.name, key.fallback);
        } else if constexpr (std::is_same_v<Kind, ListSetting>) {
            return get_array(key.name);
        } else {
            return stored(key);
        }
    }
    // The stored JSON value unchecked, or the table's default when absent: for the readers that
    // judge the value themselves.
    template <typename Kind>
    Json stored(const SettingKey<Kind>& key) const {
        return get(key.name, key.default_json());
    }
};

// The API keys the settings hold now (each trimmed), for masking them in text that is logged,
// shown or kept.
std::vector<std::string> api_key_values(const SettingsSource& settings);

struct SaveResult {
    bool ok = true;
    std::string error;  // the reason, when the file was not written or a key not protected
    // The file holds the new values; false only when the file itself could not be written (a
    // key that the credential store refused fails the save with the file written).
    bool file_written = true;
    explicit operator bool() const { return ok; }
};

class SettingsManager : public SettingsSource {
  public:
    // Builds the map from DEFAULT_SETTINGS, creates `settings_dir` and loads the file in it.
    // The defaults use the platform's secret store and SETTINGS_DIR().
    explicit SettingsManager(std::shared_ptr<SecretStore> secrets = create_secret_store(),
                             std::filesystem::path settings_dir = SETTINGS_DIR());

    void load();
    // Never throws; reports whether the file was written (the map keeps the new values anyway).
    SaveResult save(bool user_initiated = false);

    Json get(const std::string& key, const Json& fallback = nullptr) const override;
    SaveResult set(const std::string& key, const Json& value);
    // `updates` is a JSON object; pairs are stored in its order, then one save.
    SaveResult batch_update(const Json& updates, bool user_initiated = false);
    Json get_all() const;
    SaveResult reset();

    const std::filesystem::path& settings_dir() const { return dir_; }
    std::filesystem::path settings_file() const { return dir_ / "settings.json"; }
    // Secret keys read from or written to the credential store without error during this run.
    std::set<std::string> keychain_load_ok() const;
    // Whether the settings file existed at start but could not be read (the map holds the
    // defaults, and the keys the credential store delivered).
    bool file_was_unreadable_at_start() const;

    // Called once, from the save that is about to replace a settings file that could not be
    // read, with the path of the copy kept of it; a copy kept before a handler was set is told
    // to the handler at once. An empty handler stops the telling.
    void on_unreadable_file_kept(std::function<void(const std::filesystem::path& copy)> handler);

  private:
    // What the file holds for one API key: the key in clear (only while a key found in clear
    // could not be protected yet) and the companion text.
    struct SecretInFile {
        std::string clear;
        std::string companion;
    };
    // The result of putting one key where it belongs.
    struct ProtectedSecret {
        bool ok = true;
        std::string companion;  // the companion text to write, when ok
        std::string error;      // why the key could not be protected, when not ok
        bool secured = false;   // a non-empty key is now held by the credential store or companion
    };

    // Stores the file's members and resolves the API keys; true when a key was found in clear.
    bool _apply_saved(const Json& saved);
    // After a file that could not be read: the keys from the credential store, where one is used.
    void _read_keys_without_the_file();
    // The stored secret, or "" when the read failed (logged; the key is then not marked loaded).
    std::string _read_from_credential_store(const std::string& key);
    // The key held by a Windows companion, or "" when it cannot be decrypted (logged).
    std::string _decrypt_companion(const std::string& key, const std::string& companion);
    // Puts the key where it belongs: the credential store or a companion text for the file.
    ProtectedSecret _protect_secret(const std::string& key, const std::string& value,
                                    bool user_initiated);
    ProtectedSecret _write_to_credential_store(const std::string& key, const std::string& value,
                                               bool user_initiated);
    // Before the first save replaces a file that could not be read: the copy, logged and told.
    void _keep_unreadable_file();
    // After a save that protected `key`: names every kept copy of an unreadable file that still
    // holds its value in clear (a copy is never changed by the program).
    void _note_copies_holding(const std::string& key, const std::string& value);
    void _tell_unreadable_copy();

    std::shared_ptr<SecretStore> secrets_;
    std::filesystem::path dir_;
    mutable std::mutex mutex_;
    Json _settings;
    std::set<std::string> _keychain_load_ok;
    // The value the credential store holds for a key, as far as this run knows (read or written).
    std::map<std::string, std::string> stored_secrets_;
    std::map<std::string, SecretInFile> secrets_in_file_;
    // The value of each key that the kept copies were last searched for.
    std::map<std::string, std::string> copies_checked_for_;
    // The file on disk could not be read; a copy is kept before anything replaces it.
    bool keep_copy_before_save_ = false;
    bool unreadable_at_start_ = false;
    std::optional<std::filesystem::path> untold_copy_;
    std::function<void(const std::filesystem::path&)> unreadable_file_handler_;
};

}  // namespace mirelo
