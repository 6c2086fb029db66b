#pragma once
// Shared set-up of the audio unit tests: a runtime over the scripted PortAudio, a controllable
// clock, and a capture of the audio_capture log lines.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_capture.h"
#include "support/fake_portaudio.h"
#include "support/fake_settings.h"
#include "support/log_capture.h"

namespace mirelo::testing {

// A clock that moves only when told to; sleeps advance it by their length.
class ManualClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    time_point now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::microseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

  private:
    mutable std::mutex mutex_;
    time_point now_{std::chrono::seconds(1000)};
};

struct FakeAudioRig {
    FakeAudioRig() {
        auto api = std::make_unique<FakePortAudio>();
        pa = api.get();
        runtime = std::make_shared<PortAudioRuntime>(
            std::move(api), std::make_unique<FakeDeviceProbe>(fingerprint));
    }

    // Sleeps take no time; the clock moves only through advance().
    AudioCaptureOptions options(bool hardware_names = false) {
        AudioCaptureOptions o;
        o.runtime = runtime;
        o.now = [this] { return clock.now(); };
        o.sleep = [](std::chrono::milliseconds) {};
        o.accept_hardware_names = hardware_names;
        return o;
    }

    FakePortAudio* pa = nullptr;
    std::shared_ptr<std::string> fingerprint = std::make_shared<std::string>("cards-1");
    std::shared_ptr<PortAudioRuntime> runtime;
    ManualClock clock;
};

}  // namespace mirelo::testing
