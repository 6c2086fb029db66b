/*
 * Serves settings from a JSON object under a mutex, so a test can change or remove a key while a
 * component reads from another thread.
 */
#pragma once
// An in-memory settings source for tests of components that only read settings.

#include <mutex>
#include <string>

#include "settings/settings_manager.h"

namespace mirelo::testing {

class FakeSettings : public SettingsSource {
  public:
    FakeSettings() : values_(DEFAULT_SETTINGS()) {}
    explicit FakeSettings(Json values) : values_(std::move(values)) {}

    Json get(const std::string& key, const Json& fallback = nullptr) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        // A key that holds null returns that null; the fallback is for absent keys only.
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

  private:
    mutable std::mutex mutex_;
    Json values_;
};

}  // namespace mirelo::testing
