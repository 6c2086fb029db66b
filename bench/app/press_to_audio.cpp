// Press to first audio block on the real capture (run under the test rig, with a tone playing
// into the virtual microphone so the first block is not silence): the time from start_recording()
// to the first block the callback meters, and the same minus the capture's 80 ms start delay,
// which start_recording() sleeps after the stream runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/audio_capture.h"
#include "settings/settings_manager.h"

namespace {

class Settings : public mirelo::SettingsSource {
  public:
    mirelo::Json get(const std::string& key, const mirelo::Json& fallback) const override {
        auto it = mirelo::DEFAULT_SETTINGS().find(key);
        return it == mirelo::DEFAULT_SETTINGS().end() ? fallback : *it;
    }
};

double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    std::printf("%-40s n=%zu min=%.1f p50=%.1f p95=%.1f max=%.1f ms\n", what, n, values.front(),
                values[n / 2], values[std::min(n - 1, (n * 95 + 99) / 100 - 1)], values.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    Settings settings;
    mirelo::AudioCapture audio(settings);
    std::vector<double> call, first_block, first_block_minus_delay;
    for (int i = 0; i < rounds; ++i) {
        std::atomic<bool> started{false};
        std::atomic<bool> seen{false};
        std::chrono::steady_clock::time_point t0, t_block;
        std::thread watcher([&] {
            while (!started.load()) {
                std::this_thread::yield();
            }
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (audio.get_last_rms() <= 0.0 && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            t_block = std::chrono::steady_clock::now();
            seen = audio.get_last_rms() > 0.0;
        });
        t0 = std::chrono::steady_clock::now();
        started = true;
        audio.start_recording();
        const auto t_return = std::chrono::steady_clock::now();
        watcher.join();
        (void)audio.stop_recording(/*discard=*/true);
        if (!seen) {
            std::printf("round %d: no audio block within 3 s (is a tone playing into rig_mic?)\n",
                        i);
            continue;
        }
        call.push_back(ms(t_return - t0));
        first_block.push_back(ms(t_block - t0));
        first_block_minus_delay.push_back(ms(t_block - t0) - 80.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (first_block.empty()) {
        return 1;
    }
    report("start_recording() call (incl. 80 ms)", call);
    report("press to first audio block", first_block);
    report("press to first block minus 80 ms", first_block_minus_delay);
    return 0;
}
