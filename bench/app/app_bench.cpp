// Release to paste keystroke for a 60 s take, without the recognition request and the specified
// waits: the release hands the take to a worker thread, which ends the take (the 60 s of samples
// become the WAV bytes), cleans the text, runs the filter and calls the paste. The recognition
// answers at once and the paste records the moment it is called, so what is measured is the
// program's own work.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include "app/dictation_pipeline.h"
#include "app/signal_bridge.h"
#include "app/text_processor_options.h"
#include "audio/wav_encoding.h"
#include "settings/settings_manager.h"
#include "text/text_processor.h"

namespace mirelo {
namespace {

class Settings : public SettingsSource {
  public:
    Json get(const std::string& key, const Json& fallback) const override {
        auto it = DEFAULT_SETTINGS().find(key);
        return it == DEFAULT_SETTINGS().end() ? fallback : *it;
    }
};

// A 60 s take whose stop encodes its samples as the capture does.
class SixtySecondTake : public RecordingSource {
  public:
    SixtySecondTake() : samples_(60 * 16000) {
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            samples_[i] = static_cast<std::int16_t>((i * 37) % 6000 - 3000);
        }
    }
    void start_recording() override {
        recording_ = true;
        ++take_;
    }
    RecordingResult stop_recording() override {
        recording_ = false;
        rms_ = wav::rms(samples_);
        return {wav::wav_16k_mono(samples_), 60.0};
    }
    double get_last_rms() const override { return rms_; }
    std::string get_last_device_name() const override { return "bench"; }
    bool is_recording() const override { return recording_; }
    std::uint64_t take_id() const override { return take_; }
    void cleanup() override {}

  private:
    std::vector<std::int16_t> samples_;
    std::atomic<bool> recording_{false};
    std::atomic<std::uint64_t> take_{0};
    double rms_ = 0.0;
};

class InstantEngine : public STTEngine {
  public:
    Transcription transcribe(std::span<const std::int16_t>, const std::optional<std::string>&,
                             const std::string&) override {
        return {"えーと、今日はですね、会議の資料を、あの、明日までに送ります。。", 0.0};
    }
    std::string get_name() const override { return "instant"; }
};

void BM_ReleaseToPasteKeystroke60s(benchmark::State& state) {
    int argc = 1;
    char name[] = "bench_app";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Settings settings;
    TextProcessor text;
    SixtySecondTake take;
    EngineSlot engine(std::make_shared<InstantEngine>());
    SignalBridge bridge;

    std::mutex mutex;
    std::condition_variable pasted;
    bool done = false;
    std::chrono::steady_clock::time_point keystroke;

    PipelineParts parts;
    parts.settings = &settings;
    parts.audio = &take;
    parts.engine = &engine;
    parts.bridge = &bridge;
    parts.process_text = [&](const std::string& raw) {
        return text.process(raw, text_processor_options(settings));
    };
    parts.initial_prompt = [&] {
        return text.get_initial_prompt(settings.value(keys::user_dictionary));
    };
    parts.paste = [&](const std::string&, const std::function<void()>& before_paste,
                      const std::function<void()>&) {
        before_paste();
        std::lock_guard lock(mutex);
        keystroke = std::chrono::steady_clock::now();
        done = true;
        pasted.notify_all();
        return std::make_pair(true, 0.0);
    };
    parts.reset_hotkey = [] {};
    parts.beep = [](int, int) {};
    parts.remember_focus = [] { return platform::FocusTarget{0}; };
    const auto pipeline = DictationPipeline::create(std::move(parts));

    for (auto _ : state) {
        pipeline->_on_hotkey_press();
        {
            std::lock_guard lock(mutex);
            done = false;
        }
        const auto released = std::chrono::steady_clock::now();
        pipeline->_on_hotkey_release();
        std::unique_lock lock(mutex);
        pasted.wait(lock, [&] { return done; });
        state.SetIterationTime(std::chrono::duration<double>(keystroke - released).count());
        lock.unlock();
        pipeline->wait_until_idle(std::chrono::seconds(5));
    }
}
BENCHMARK(BM_ReleaseToPasteKeystroke60s)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LowConfidenceFilter(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(DictationPipeline::_should_reject_low_conf_text(
            "ご視聴 ありがとうございました！", 300.0, 3.0));
    }
}
BENCHMARK(BM_LowConfidenceFilter);

}  // namespace
}  // namespace mirelo

BENCHMARK_MAIN();
