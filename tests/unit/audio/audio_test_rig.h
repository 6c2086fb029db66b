#pragma once
// Shared set-up of the audio unit tests: a runtime over the scripted PortAudio, a controllable
// clock, and a capture of the audio_capture log lines.

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_capture.h"
#include "base/logging.h"
#include "base/logging_internal.h"
#include "support/fake_portaudio.h"
#include "support/fake_settings.h"

namespace mirelo::testing {

// Collects the messages (without the line layout) of every logger while it lives.
class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        logger_named("audio_capture")->set_level(spdlog::level::debug);
        shared_log_destinations()->add_sink(sink_);
    }
    ~LogCapture() { shared_log_destinations()->remove_sink(sink_); }

    std::vector<std::string> lines() const { return sink_->lines(); }
    bool has(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    bool has_prefix(const std::string& prefix) const {
        for (const auto& l : lines()) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

  private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
      public:
        std::vector<std::string> lines() {
            std::lock_guard lock(this->mutex_);
            return lines_;
        }

      protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            lines_.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}

      private:
        std::vector<std::string> lines_;
    };

    std::shared_ptr<Sink> sink_;
};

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
