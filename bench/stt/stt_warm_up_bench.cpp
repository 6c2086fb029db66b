// Cold against warm transcription. The loopback server waits 100 ms before it serves a new
// connection, standing in for the TCP and TLS set-up of a real network. "Cold" is a fresh engine's
// first transcription; "warm" is the same after warm_up() and 300 ms of speaking.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "stt/stt_engine.h"
#include "support/http/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto CONNECTION_SET_UP = 100ms;
constexpr auto SPEAKING = 300ms;

// Both statics are set up on the first call: the second one's initialiser gives the server its
// answer and its delay exactly once, before a caller can ask for the URL. The cold and the warm
// benchmark share this one server.
mirelo::testing::LoopbackHttpServer& server() {
    static mirelo::testing::LoopbackHttpServer instance;
    static const bool configured = [] {
        instance.set_default_answer({.body = "今日はいい天気です。"});
        instance.set_new_connection_delay(CONNECTION_SET_UP);
        return true;
    }();
    (void)configured;
    return instance;
}

std::vector<double> cold_ms;
std::vector<double> warm_ms;

// 64,044 bytes, all zero: 44 in the place of a WAV header, then two seconds of 32,000 bytes each
// (16,000 samples of two bytes).
const std::vector<std::uint8_t>& recording() {
    static const std::vector<std::uint8_t> bytes(44 + 32000 * 2, 0);  // two seconds of silence
    return bytes;
}

// Works on a copy, so the gathered figures keep their order. Of 15 values it picks index 7, the
// middle one; of an even count, the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void run(benchmark::State& state, bool warm, std::vector<double>& figures) {
    for (auto _ : state) {
        // Built anew in each iteration, because a kept engine would already have transcribed once
        // and the cold figure needs a first transcription.
        mirelo::CloudSTTEngine engine("sk-bench", "whisper-1",
                                      mirelo::CloudEndpoints{"", server().url("/v1")});
        if (warm) {
            engine.warm_up();
            std::this_thread::sleep_for(SPEAKING);
        }
        // The clock starts after the warm-up and the pause, so neither is counted.
        const auto start = Clock::now();
        benchmark::DoNotOptimize(engine.transcribe_file(recording(), "ja", ""));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        figures.push_back(seconds * 1000.0);
    }
}

void BM_TranscribeCold(benchmark::State& state) {
    run(state, false, cold_ms);
}
void BM_TranscribeWarm(benchmark::State& state) {
    run(state, true, warm_ms);
}
BENCHMARK(BM_TranscribeCold)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscribeWarm)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter on the command line can leave out one of the two benchmarks, and the ratio needs
    // figures from both.
    if (!cold_ms.empty() && !warm_ms.empty()) {
        const double cold = median(cold_ms);
        const double warm = median(warm_ms);
        std::printf(
            "transcribe median: cold %.1f ms, warm %.1f ms, warm/cold %.2f (goal <= 0.50)\n", cold,
            warm, warm / cold);
    }
    return 0;
}
