// Audio figures: the encoding of a long take, the callback's work per block, and the cost of the
// device watch's listing on the PulseAudio rig, with and without re-initialising PortAudio.
//
//   scripts: source scripts/lib/test-services.sh; start_test_services; build/<dir>/bench/audio/
//   bench_audio; stop_test_services          (the rig benchmarks skip without PULSE_SERVER)

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "audio/audio_capture.h"
#include "audio/wav_encoding.h"
#include "support/fake_portaudio.h"
#include "support/fake_settings.h"

namespace mirelo {
namespace {

std::vector<std::int16_t> take_of(std::size_t frames, int channels) {
    std::vector<std::int16_t> out(frames * static_cast<std::size_t>(channels));
    std::uint32_t seed = 12345;
    for (auto& s : out) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(seed >> 16);
    }
    return out;
}

double resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0;
    long pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           1024.0;
}

bool rig_available() {
    return std::getenv("PULSE_SERVER") != nullptr;
}

// ---- encoding ----

void BM_ResampleAndWav_60s_48kStereo(benchmark::State& state) {
    const auto take = take_of(60 * 48000, 2);
    for (auto _ : state) {
        auto wav = wav::wav_16k_mono_from(take, 2, 48000);
        benchmark::DoNotOptimize(wav.data());
    }
    state.SetLabel("60 s, 48 kHz stereo -> 16 kHz mono WAV");
}
BENCHMARK(BM_ResampleAndWav_60s_48kStereo)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// ---- the callback ----

void BM_CallbackPerBlock(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    auto api = std::make_unique<testing::FakePortAudio>();
    api->devices = {testing::fake_device("Bench Mic", 0, channels, 48000)};
    auto runtime = std::make_shared<PortAudioRuntime>(std::move(api), nullptr);
    testing::FakeSettings settings;
    AudioCaptureOptions options;
    options.runtime = runtime;
    options.sleep = [](std::chrono::milliseconds) {};
    AudioCapture audio(settings, options);
    audio.start_recording();
    const auto block = take_of(BLOCK_SIZE, channels);
    for (auto _ : state) {
        audio._audio_callback(block.data(), BLOCK_SIZE, channels, 0);
    }
    audio.stop_recording(true);
    state.SetLabel(std::to_string(channels) + " channel(s), RMS + copy + append");
}
// A fixed count: every block stays in memory until the stop, as in a real take.
BENCHMARK(BM_CallbackPerBlock)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(20000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// ---- the device watch on the rig ----

void BM_DevicePoll(benchmark::State& state) {
    if (!rig_available()) {
        state.SkipWithError("PULSE_SERVER is not set: start the test rig first");
        return;
    }
    const bool force = state.range(0) != 0;
    testing::FakeSettings settings;
    AudioCapture audio(settings);
    audio.get_devices(true);  // the first listing of the process always re-initialises
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = audio.get_devices(true, force).size();
    }
    state.SetLabel(force ? "re-initialising every poll (before the probe)"
                         : "idle poll, fingerprint unchanged");
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_DevicePoll)->Arg(1)->Iterations(20)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevicePoll)->Arg(0)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Resident memory growth over a fixed number of polls.
void BM_ResidentGrowth(benchmark::State& state) {
    if (!rig_available()) {
        state.SkipWithError("PULSE_SERVER is not set: start the test rig first");
        return;
    }
    const bool force = state.range(0) != 0;
    const int polls = static_cast<int>(state.range(1));
    testing::FakeSettings settings;
    AudioCapture audio(settings);
    audio.get_devices(true);
    audio.get_devices(true, true);  // let the plugins settle before the first reading
    double growth = 0.0;
    for (auto _ : state) {
        const double before = resident_kib();
        for (int i = 0; i < polls; ++i) {
            benchmark::DoNotOptimize(audio.get_devices(true, force));
        }
        growth = resident_kib() - before;
    }
    state.counters["polls"] = polls;
    state.counters["rss_growth_KiB"] = growth;
    state.counters["per_poll_KiB"] = growth / polls;
    state.SetLabel(force ? "re-initialising every poll" : "idle polls");
}
BENCHMARK(BM_ResidentGrowth)->Args({0, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentGrowth)->Args({1, 100})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelo

BENCHMARK_MAIN();
