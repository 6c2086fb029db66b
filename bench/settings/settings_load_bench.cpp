// The settings store's share of the start: building it reads settings.json and applies every
// member. A file of a newer version, or one a tool filled, may hold many keys the program does
// not know; each must cost the start no more than its own bytes. Figures only.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "settings/settings_manager.h"
#include "support/fake_secret_store.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_folder() {
    const char* home = std::getenv("HOME");
    const fs::path folder = fs::path(home != nullptr ? home : "/tmp") /
                            (".mirelo-bench-settings-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The table's keys, then `unknown` keys the program does not know, as a tool would write them.
void write_settings_file(const fs::path& file, long unknown) {
    std::ofstream out(file, std::ios::binary);
    out << "{\n  \"hotkey\": \"Key.alt_r\",\n  \"user_dictionary\": []";
    char member[64];
    for (long n = 0; n < unknown; ++n) {
        std::snprintf(member, sizeof member, ",\n  \"unknown_%06ld\": %ld", n, n);
        out << member;
    }
    out << "\n}";
}

void BM_StartWithUnknownSettingKeys(benchmark::State& state) {
    const fs::path folder = bench_folder();
    write_settings_file(folder / "settings.json", state.range(0));
    const auto bytes = fs::file_size(folder / "settings.json");
    auto secrets = std::make_shared<mirelo::testing::FakeSecretStore>();
    for (auto _ : state) {
        mirelo::SettingsManager store(secrets, folder);
        benchmark::DoNotOptimize(store.get("unknown_000000"));
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.SetLabel("SettingsManager construction (read, parse, apply)");
    fs::remove_all(folder);
}
BENCHMARK(BM_StartWithUnknownSettingKeys)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A save after such a start: the whole map is written again.
void BM_SaveWithUnknownSettingKeys(benchmark::State& state) {
    const fs::path folder = bench_folder();
    write_settings_file(folder / "settings.json", state.range(0));
    auto secrets = std::make_shared<mirelo::testing::FakeSecretStore>();
    mirelo::SettingsManager store(secrets, folder);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.set("microphone", "USB Mic"));
    }
    state.SetLabel("set() of one key, one save");
    fs::remove_all(folder);
}
BENCHMARK(BM_SaveWithUnknownSettingKeys)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
