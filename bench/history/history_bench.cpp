// What keeping a take costs the dictation: the durable write of its WAV and its record happens
// between the key release and the request, so it adds to the latency of every dictation.
// Figures only; the folder is a temporary one on the disk the home directory lives on.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "history/history_store.h"
#include "support/fake_settings.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_folder() {
    const char* home = std::getenv("HOME");
    const fs::path folder = fs::path(home != nullptr ? home : "/tmp") /
                            (".mirelo-bench-history-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Keeps a take of the given seconds and settles it, as one dictation does.
void BM_KeepAndDeliverATake(benchmark::State& state) {
    const fs::path folder = bench_folder();
    mirelo::testing::FakeSettings settings;
    mirelo::HistoryStore history(folder, settings);
    history.load();
    const auto seconds = static_cast<double>(state.range(0));
    const mirelo::HistoryStore::Audio wav(44 + static_cast<std::size_t>(seconds * 32000), 7);
    for (auto _ : state) {
        const std::string id = history.keep(wav, {seconds, "Mic", "Engine"});
        state.PauseTiming();
        history.mark_done(id, "ベンチマークの文です。");
        state.ResumeTiming();
    }
    state.SetLabel("keep() before the request, per take");
    fs::remove_all(folder);
}
BENCHMARK(BM_KeepAndDeliverATake)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
