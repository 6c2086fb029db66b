/*
 * Builds the set of callbacks and backends that the settings window works with, each a thin
 * adapter over the audio, speech, model or platform code. real_settings_window_services fills the
 * struct once; the objects behind it come later, when the window asks for a capture, a hook or a
 * key check. A microphone test goes from create_capture to a level capture pinned to the device
 * being tried, which reports loudness and keeps no sound. Failures reach the window as exceptions,
 * from starting a capture as well as from the Groq check.
 */
#include "app/settings_window_parts.h"

#include <stdexcept>

#include "audio/audio_capture.h"
#include "models/model_download.h"
#include "platform/platform.h"
#include "stt/stt_engine.h"

namespace mirelo {
namespace {

class AudioLevelCapture : public LevelCapture {
  public:
    AudioLevelCapture(const SettingsSource& settings, const Json& microphone)
        : capture_(settings, fixed_device(microphone)) {}
    // With capture_audio false the audio callback still updates the level but stores no block, and
    // no live take starts, so a long test does not grow memory.
    void start_recording() override { capture_.start_recording(/*capture_audio=*/false); }
    void stop_recording() override { capture_.stop_recording(/*discard=*/true); }
    double get_last_rms() const override { return capture_.get_last_rms(); }

  private:
    // Static because it runs in the initializer list, before capture_ exists. A JSON null still
    // counts as a given microphone, so it selects the default input, not the stored setting.
    static AudioCaptureOptions fixed_device(const Json& microphone) {
        AudioCaptureOptions options;
        options.microphone = microphone;
        return options;
    }

    AudioCapture capture_;
};

class AudioMicrophoneBackend : public MicrophoneBackend {
  public:
    std::vector<MicrophoneChoice> get_devices(const SettingsSource& settings, bool force) override {
        // A temporary capture: the catalogue is shared by every capture of the process.
        AudioCapture catalogue(settings);
        std::vector<MicrophoneChoice> choices;
        for (const DeviceRecord& device : catalogue.get_devices(/*refresh=*/true, force)) {
            choices.push_back({device.index, device.name});
        }
        return choices;
    }
    std::unique_ptr<LevelCapture> create_capture(const SettingsSource& settings,
                                                 const Json& microphone) override {
        return std::make_unique<AudioLevelCapture>(settings, microphone);
    }
};

}  // namespace

std::shared_ptr<MicrophoneBackend> create_audio_microphone_backend() {
    return std::make_shared<AudioMicrophoneBackend>();
}

GroqConnectionCheck create_groq_connection_check(const SettingsSource& settings) {
    // The store lives as long as the process; its reads are safe from the worker thread.
    return [&settings](const std::string& api_key) {
        // The base address is read on each call, so an edited setting applies to the next check
        // without building a new one.
        const ConnectionTestResult result = test_groq_connection(groq_base_url(settings), api_key);
        if (!result.ok) {
            throw std::runtime_error(result.error);
        }
    };
}

SettingsWindowServices real_settings_window_services(const SettingsSource& settings) {
    SettingsWindowServices services;
    services.microphones = create_audio_microphone_backend();
    services.groq_check = create_groq_connection_check(settings);
    services.create_hook = [] { return platform::create_keyboard_hook(); };
    services.capture_through_hook = platform::is_windows();
    services.capture_key_table = platform_native_key_table();
    services.model_files.install = models::install_model;
    services.model_files.remove = models::delete_model;
    services.model_files.partial_bytes = models::partial_download_bytes;
    return services;
}

}  // namespace mirelo
