#pragma once
// An in-memory settings source for tests of components that only read settings.

#include <mutex>
#include <string>

#include "settings/settings_manager.h"

namespace mirelo::testing {

class FakeSettings : public SettingsSource {
  public:
    FakeSettings() : values_(DEFAULT_SETTINGS_COPY()) {}
    explicit FakeSettings(Json values) : values_(std::move(values)) {}

    Json get(const std::string& key, const Json& fallback = nullptr) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        return it == values_.end() ? fallback : *it;
    }
    void put(const std::string& key, Json value) {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }
    void erase(const std::string& key) {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }

    // The 18 defaults, written out here so these tests do not depend on the store's own table.
    static Json DEFAULT_SETTINGS_COPY() {
        return Json{{"hotkey", "Key.alt_r"},          {"recording_mode", "hold"},
                    {"microphone", nullptr},          {"paste_delay_before_ms", 50},
                    {"paste_delay_after_ms", 150},    {"min_recording_ms", 300},
                    {"stt_backend", "cloud"},         {"cloud_provider", "groq"},
                    {"openai_api_key", ""},           {"groq_api_key", ""},
                    {"stt_language", "ja"},           {"enable_text_processing", true},
                    {"enable_filler_removal", true},  {"enable_punctuation_fix", true},
                    {"enable_term_dictionary", true}, {"user_dictionary", Json::array()},
                    {"enable_audio_feedback", true},  {"launch_on_startup", false}};
    }

  private:
    mutable std::mutex mutex_;
    Json values_;
};

}  // namespace mirelo::testing
