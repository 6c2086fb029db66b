/*
 * Answers device and format queries from plain tables and plays scripted sample blocks into the
 * recorder's callback. A test fills the script fields, calls initialize(), and then queries or
 * opens streams; before that, queries throw. Each started stream runs its own thread, which reads
 * the shared script and raises the delivered count that wait_delivered() waits on. The counters
 * record calls, including failed ones, and open_now follows streams from opening to closing.
 */
#pragma once
// A scripted PortAudio for tests of the device catalogue and the recorder: a device table, the
// format-support answers, failures on demand, and streams that deliver given blocks from a
// thread of their own, as PortAudio's audio thread would.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/portaudio_api.h"
#include "platform/device_change_probe.h"

namespace mirelo::testing {

// The optional fields can be emptied to describe a device that reports no name, host API, channel
// count or rate; device_info() passes the gaps on unchanged.
struct FakeDevice {
    std::optional<std::string> name;
    std::optional<int> hostapi = 0;
    std::optional<int> max_input_channels = 1;
    std::optional<double> default_sample_rate = 44100.0;
    // The format query fails for every configuration (the reason is this text).
    std::optional<std::string> rejects;
    // Channel counts and rates the format query accepts; empty: any up to max_input_channels.
    std::vector<int> supported_channels;
    std::vector<double> supported_rates;
};

inline FakeDevice fake_device(std::string name, int hostapi = 0, int channels = 1,
                              double rate = 44100.0) {
    FakeDevice device;
    device.name = std::move(name);
    device.hostapi = hostapi;
    device.max_input_channels = channels;
    device.default_sample_rate = rate;
    return device;
}

// The stream side of the script.
struct FakeStreamScript {
    std::vector<std::vector<std::int16_t>> blocks;  // interleaved, delivered in order
    std::vector<PaStatusFlags> status;              // per block; missing entries are 0
    bool repeat_last = false;               // after the script, keep delivering the last block
    std::chrono::microseconds interval{0};  // pause between blocks
};

// The script fields have no lock, and the delivery thread reads stream_script, so set them before
// a stream starts. The fake must outlive its streams, which keep a reference to it.
class FakePortAudio : public PortAudioApi {
  public:
    // Keeps the request as made next to the index it resolved to, so a test can tell an explicit
    // device from the default one.
    struct OpenedStream {
        PaInputStreamParams params;
        int device = -1;
    };

    // ---- the script ----
    std::vector<FakeDevice> devices;
    std::vector<std::string> hostapis = {"ALSA"};
    // An index into devices; empty means the system has no default input.
    std::optional<int> default_input = 0;
    FakeStreamScript stream_script;
    // Each fail_ field, while set, makes its operation throw with this text; clearing it lets the
    // next call succeed.
    std::optional<std::string> fail_initialize;
    std::optional<std::string> fail_device_query;
    std::optional<std::string> fail_open;
    std::optional<std::string> fail_start;
    std::optional<std::string> fail_stop;
    std::optional<std::string> fail_close;
    // Runs inside start() before the stream runs (a slow or stuck device).
    std::function<void()> on_start;

    // ---- what happened ----
    std::atomic<int> initialize_calls{0};
    std::atomic<int> terminate_calls{0};
    std::atomic<int> queries{0};
    std::atomic<int> format_checks{0};
    std::atomic<int> open_now{0};
    std::atomic<int> delivered{0};
    std::atomic<bool> stream_killed{false};  // terminated while a stream was open
    // Gains an entry for each successful open and keeps it after the stream closes.
    std::vector<OpenedStream> opened;

    bool initialized() const { return initialized_.load(); }

    // Waits until `count` blocks were delivered in all, at most 5 s.
    bool wait_delivered(int count) {
        std::unique_lock lock(delivered_mutex_);
        return delivered_cv_.wait_for(lock, std::chrono::seconds(5),
                                      [&] { return delivered.load() >= count; });
    }

    void initialize() override {
        ++initialize_calls;
        // Thrown before the flag is set, so queries after a failed start-up still report an
        // uninitialized library.
        if (fail_initialize) {
            throw PortAudioError(-9999, *fail_initialize);
        }
        initialized_ = true;
    }

    void terminate() override {
        ++terminate_calls;
        // Only recorded: the stream's thread keeps running until the stream itself is stopped or
        // closed.
        if (open_now.load() > 0) {
            stream_killed = true;
        }
        // A flag, not a count: one terminate ends the session however many initialize calls came
        // before.
        initialized_ = false;
    }

    int device_count() override {
        query();
        return static_cast<int>(devices.size());
    }

    std::optional<PaDeviceDescription> device_info(int index) override {
        query();
        if (index < 0 || index >= static_cast<int>(devices.size())) {
            return std::nullopt;
        }
        const FakeDevice& d = devices[static_cast<std::size_t>(index)];
        PaDeviceDescription out;
        out.name = d.name;
        out.hostapi = d.hostapi;
        out.max_input_channels = d.max_input_channels;
        out.default_sample_rate = d.default_sample_rate;
        out.default_low_input_latency = 0.01;
        return out;
    }

    int host_api_count() override {
        query();
        return static_cast<int>(hostapis.size());
    }

    std::optional<PaHostApiDescription> host_api_info(int index) override {
        query();
        if (index < 0 || index >= static_cast<int>(hostapis.size())) {
            return std::nullopt;
        }
        return PaHostApiDescription{hostapis[static_cast<std::size_t>(index)]};
    }

    std::optional<int> default_input_device() override {
        query();
        return default_input;
    }

    void check_input_format(int device, int channels, double sample_rate) override {
        query();
        ++format_checks;
        if (device < 0 || device >= static_cast<int>(devices.size())) {
            throw PortAudioError(-9996, "Invalid device");
        }
        const FakeDevice& d = devices[static_cast<std::size_t>(device)];
        if (d.rejects) {
            throw PortAudioError(-9997, *d.rejects);
        }
        // With an empty list and a maximum of 2, counts 1 and 2 pass and 3 fails; a missing
        // maximum counts as 0. With the list {2}, a count of 1 fails even though it is below the
        // maximum.
        const bool channels_ok =
            d.supported_channels.empty()
                ? channels <= d.max_input_channels.value_or(0)
                : std::find(d.supported_channels.begin(), d.supported_channels.end(), channels) !=
                      d.supported_channels.end();
        if (!channels_ok) {
            throw PortAudioError(-9998, "Invalid number of channels");
        }
        // Rates are compared exactly. With {48000.0} listed, 44100.0 is refused; an empty list
        // accepts any rate.
        if (!d.supported_rates.empty() &&
            std::find(d.supported_rates.begin(), d.supported_rates.end(), sample_rate) ==
                d.supported_rates.end()) {
            throw PortAudioError(-9997, "Invalid sample rate");
        }
    }

    std::unique_ptr<PaInputStream> open_input_stream(const PaInputStreamParams& params,
                                                     PaInputCallback callback) override {
        // Opening counts as a query too, so fail_device_query takes effect before fail_open.
        query();
        if (fail_open) {
            throw PortAudioError(-9985, *fail_open);
        }
        // With neither a requested nor a default device this becomes -1, which the range check
        // refuses.
        const int device = params.device ? *params.device : default_input.value_or(-1);
        if (device < 0 || device >= static_cast<int>(devices.size())) {
            throw PortAudioError(-9996, "Invalid device");
        }
        // The format is not compared with the device table here; that happens only in
        // check_input_format().
        opened.push_back({params, device});
        return std::make_unique<Stream>(*this, device, params.channels, std::move(callback));
    }

  private:
    class Stream : public PaInputStream {
      public:
        Stream(FakePortAudio& owner, int device, int channels, PaInputCallback callback)
            : owner_(owner), device_(device), channels_(channels), callback_(std::move(callback)) {
            ++owner_.open_now;
        }
        // Uses shut() and not close(), because close() can throw the scripted failure and a
        // destructor must not.
        ~Stream() override { shut(); }

        void start() override {
            // Runs on the caller's thread and before the scripted failure, so a device can be slow
            // first and then fail.
            if (owner_.on_start) {
                owner_.on_start();
            }
            if (owner_.fail_start) {
                throw PortAudioError(-9986, *owner_.fail_start);
            }
            // Set before the thread exists; otherwise deliver() could see false and leave at once.
            running_ = true;
            thread_ = std::thread([this] { deliver(); });
        }

        void stop() override {
            // The join waits for a callback in progress and for the pause after it, so stop() must
            // not be called from the callback. A scripted stop failure is thrown only after the
            // thread has ended.
            running_ = false;
            if (thread_.joinable()) {
                thread_.join();
            }
            if (owner_.fail_stop) {
                throw PortAudioError(-9983, *owner_.fail_stop);
            }
        }

        void close() override {
            // Read before shut() changes it, so a second close neither throws nor lowers open_now
            // again.
            const bool was_open = !closed_;
            shut();
            if (was_open && owner_.fail_close) {
                throw PortAudioError(-9984, *owner_.fail_close);
            }
        }

        std::optional<int> device() const override { return device_; }

      private:
        void shut() {
            running_ = false;
            if (thread_.joinable()) {
                thread_.join();
            }
            if (!closed_) {
                closed_ = true;
                --owner_.open_now;
            }
        }

        void deliver() {
            const FakeStreamScript& script = owner_.stream_script;
            // Local to the call, so a stream started again after stop() plays the script from its
            // first block.
            std::size_t i = 0;
            while (running_) {
                const std::vector<std::int16_t>* block = nullptr;
                PaStatusFlags status = 0;
                if (i < script.blocks.size()) {
                    block = &script.blocks[i];
                    // With two blocks and one status entry, the first block gets that entry and
                    // the second gets 0; repeats of the last block also carry 0.
                    status = i < script.status.size() ? script.status[i] : 0;
                } else if (script.repeat_last && !script.blocks.empty()) {
                    block = &script.blocks.back();
                } else {
                    // The thread ends here, but the stream still counts as open until it is
                    // closed.
                    break;
                }
                ++i;
                // The callback takes frames, not samples: 6 samples on 2 channels are 3 frames. No
                // lock is held during the call.
                callback_(block->data(), block->size() / static_cast<std::size_t>(channels_),
                          channels_, status);
                {
                    // Although the count is atomic, the lock is needed: without it the
                    // notification could fall between a waiter's check and its sleep. Counting
                    // after the callback means wait_delivered(n) returns true only once n
                    // callbacks have finished.
                    std::lock_guard lock(owner_.delivered_mutex_);
                    ++owner_.delivered;
                }
                owner_.delivered_cv_.notify_all();
                if (script.interval.count() > 0) {
                    std::this_thread::sleep_for(script.interval);
                }
            }
        }

        FakePortAudio& owner_;
        int device_;
        int channels_;
        PaInputCallback callback_;
        std::atomic<bool> running_{false};
        // Needs no atomic for the delivery thread, which never reads it.
        bool closed_ = false;
        std::thread thread_;
    };

    void query() {
        // Counted before the checks, so refused queries are included. A missing initialize is
        // reported ahead of the scripted failure.
        ++queries;
        if (!initialized_) {
            throw PortAudioError(-10000, "PortAudio not initialized");
        }
        if (fail_device_query) {
            throw PortAudioError(-9999, *fail_device_query);
        }
    }

    std::atomic<bool> initialized_{false};
    std::mutex delivered_mutex_;
    std::condition_variable delivered_cv_;
};

// A device probe whose fingerprint the test sets.
class FakeDeviceProbe : public platform::DeviceChangeProbe {
  public:
    // The test keeps its own pointer to the string and changes the fingerprint through it after
    // handing the probe over.
    explicit FakeDeviceProbe(std::shared_ptr<std::string> value) : value_(std::move(value)) {}
    std::string fingerprint() override {
        ++calls;
        return *value_;
    }
    int calls = 0;

  private:
    std::shared_ptr<std::string> value_;
};

}  // namespace mirelo::testing
