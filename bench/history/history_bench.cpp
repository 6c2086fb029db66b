// What keeping a take costs the dictation: the durable write of its WAV and its record happens
// between the key release and the request, so it adds to the latency of every dictation.
// Figures only; the folder is a temporary one on the disk the home directory lives on.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>

#include "base/logging_internal.h"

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

// Counts the lines and bytes the loggers would write, without writing them.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::atomic<long> lines{0};
    std::atomic<long> bytes{0};

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        ++lines;
        bytes += static_cast<long>(msg.payload.size());
    }
    void flush_() override {}
};

// A history of `records` lines as an older version (or a long-running one with a raised limit)
// left it: delivered, failed and interrupted takes whose recordings are gone.
void write_history(const fs::path& file, long records) {
    std::ofstream out(file, std::ios::binary);
    const char* statuses[] = {"done", "failed", "pending"};
    for (long n = 0; n < records; ++n) {
        const std::string id = "20260101-120000-" + std::to_string(n + 1);
        out << R"({"id":")" << id << R"(","started_at":"2026-01-01T12:00:00+0900",)"
            << R"j("duration_sec":2.5,"device":"Mic","engine":"Cloud (Groq whisper-large-v3)",)j"
            << R"("status":")" << statuses[n % 3] << R"(","text":"今日は晴れです。","error":"",)"
            << R"("audio_file":")" << id << ".wav\"}\n";
    }
}

// The history's share of the start: reading the file, settling interrupted takes, applying the
// limits and writing the result back.
void BM_LoadAHistoryOfManyRecords(benchmark::State& state) {
    const fs::path folder = bench_folder();
    mirelo::testing::FakeSettings settings;
    auto counter = std::make_shared<CountingSink>();
    mirelo::shared_log_destinations()->add_sink(counter);
    for (auto _ : state) {
        state.PauseTiming();
        write_history(folder / "history.jsonl", state.range(0));
        state.ResumeTiming();
        mirelo::HistoryStore history(folder, settings);
        history.load();
        benchmark::DoNotOptimize(history.records().size());
    }
    mirelo::shared_log_destinations()->remove_sink(counter);
    state.counters["log_lines"] =
        static_cast<double>(counter->lines.load()) / static_cast<double>(state.iterations());
    state.counters["log_bytes"] =
        static_cast<double>(counter->bytes.load()) / static_cast<double>(state.iterations());
    state.SetLabel("HistoryStore::load");
    fs::remove_all(folder);
}
BENCHMARK(BM_LoadAHistoryOfManyRecords)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
