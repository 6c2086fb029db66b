#pragma once
// Every setting the program reads, in one table: its key, the kind of JSON value it holds, its
// default and whether the first-start file carries it. Readers name a setting by its constant
// here (keys::min_recording_ms) and read it through SettingsSource::value, so neither the key
// text nor the default is repeated at a call site.

#include <cstddef>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace mirelo {

using Json = nlohmann::ordered_json;

// The kinds of value: the type a reader gets and the type the default is written in.
struct TextSetting {
    using Value = std::string;
    using Default = const char*;
};
struct NumberSetting {  // a whole number
    using Value = long long;
    using Default = long long;
};
struct SwitchSetting {
    using Value = bool;
    using Default = bool;
};
struct EmptyList {};
inline constexpr EmptyList EMPTY_LIST{};
struct ListSetting {  // a sequence; its default is always the empty one
    using Value = Json;
    using Default = EmptyList;
};
struct AnySetting {  // any JSON value, checked by its reader; its default is null
    using Value = Json;
    using Default = std::nullptr_t;
};

enum class FirstStart {
    written,     // a member of DEFAULT_SETTINGS, so of every first-start file and of every reset
    hand_edited  // only ever in a file because someone wrote it there; absent, the default applies
};

template <typename Kind>
struct SettingKey {
    const char* name;
    typename Kind::Default fallback;
    FirstStart first_start;

    Json default_json() const {
        if constexpr (std::is_same_v<Kind, ListSetting>) {
            return Json::array();
        } else {
            return Json(fallback);
        }
    }
};

// The table. The rows marked `written` are the first-start file, in this order; reordering them
// changes that file. To add a setting, add one row: its key (a valid C++ name, also the text
// stored in the file), its kind, its default and `written` or `hand_edited`. A new setting that
// existing files do not carry is `hand_edited` and goes after the last row, so the first-start
// file stays as it is; then read it with `settings.value(keys::<key>)`.
#define MIRELO_SETTING_KEYS(ROW)                                \
    ROW(hotkey, TextSetting, "Key.alt_r", written)              \
    ROW(recording_mode, TextSetting, "hold", written)           \
    ROW(microphone, AnySetting, nullptr, written)               \
    ROW(paste_delay_before_ms, NumberSetting, 50, written)      \
    ROW(paste_delay_after_ms, NumberSetting, 150, written)      \
    ROW(min_recording_ms, NumberSetting, 300, written)          \
    ROW(stt_backend, TextSetting, "cloud", written)             \
    ROW(cloud_provider, TextSetting, "groq", written)           \
    ROW(openai_api_key, TextSetting, "", written)               \
    ROW(groq_api_key, TextSetting, "", written)                 \
    ROW(stt_language, TextSetting, "ja", written)               \
    ROW(enable_text_processing, SwitchSetting, true, written)   \
    ROW(enable_filler_removal, SwitchSetting, true, written)    \
    ROW(enable_punctuation_fix, SwitchSetting, true, written)   \
    ROW(enable_term_dictionary, SwitchSetting, true, written)   \
    ROW(user_dictionary, ListSetting, EMPTY_LIST, written)      \
    ROW(enable_audio_feedback, SwitchSetting, true, written)    \
    ROW(launch_on_startup, SwitchSetting, false, written)       \
    ROW(log_level, TextSetting, "INFO", hand_edited)            \
    ROW(groq_base_url, TextSetting, "", hand_edited)            \
    ROW(openai_base_url, TextSetting, "", hand_edited)          \
    ROW(upload_format, TextSetting, "", hand_edited)            \
    ROW(paste_shortcut, TextSetting, "auto", hand_edited)       \
    ROW(history_enabled, SwitchSetting, true, hand_edited)      \
    ROW(keep_audio, SwitchSetting, false, hand_edited)          \
    ROW(history_max_entries, NumberSetting, 100, hand_edited)   \
    ROW(history_max_failed, NumberSetting, 20, hand_edited)     \
    ROW(max_recording_seconds, NumberSetting, 300, hand_edited) \
    ROW(local_model, TextSetting, "small-q8_0", hand_edited)    \
    ROW(local_model_path, TextSetting, "", hand_edited)         \
    ROW(local_unload_minutes, NumberSetting, 5, hand_edited)    \
    ROW(local_threads, NumberSetting, 0, hand_edited)

namespace keys {
#define MIRELO_DECLARE_SETTING_KEY(key, kind, fallback, first_start) \
    inline constexpr SettingKey<kind> key{#key, fallback, FirstStart::first_start};
MIRELO_SETTING_KEYS(MIRELO_DECLARE_SETTING_KEY)
#undef MIRELO_DECLARE_SETTING_KEY
}  // namespace keys

}  // namespace mirelo
