#pragma once
// The settings the microphone test's recording reads: the device chosen in the list for
// "microphone" and the shared store for everything else, so the test records from the selection
// while the stored microphone stays as it is.

#include "settings/settings_manager.h"

namespace mirelo {

class _MicTestSettings : public SettingsSource {
  public:
    // `microphone` is a device name or null (the system default input).
    _MicTestSettings(const SettingsSource& shared, Json microphone)
        : shared_(shared), microphone_(std::move(microphone)) {}

    Json get(const std::string& key, const Json& fallback = nullptr) const override {
        if (key == "microphone") {
            return microphone_;
        }
        return shared_.get(key, fallback);
    }

  private:
    const SettingsSource& shared_;
    const Json microphone_;
};

}  // namespace mirelo
