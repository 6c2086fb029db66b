// Release to paste keystroke for a 60 s take, without the recognition request and the specified
// waits: the release hands the take to a worker thread, which ends the take, gets the upload ready
// in the chosen format, cleans the text, runs the filter and calls the paste. The recognition
// answers at once and the paste records the moment it is called, so what is measured is the
// program's own work. Side by side for each format:
//   at_release  the take in memory until the stop, the upload encoded after it (as before)
//   live        the take written to its file and encoded block by block while it is recorded
//               (LiveTake, as the capture does), so the stop finishes only the last block
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include "app/dictation_pipeline.h"
#include "app/signal_bridge.h"
#include "app/text_processor_options.h"
#include "audio/live_take.h"
#include "audio/upload_encoding.h"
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

using upload::UploadFormat;

std::vector<std::int16_t> sixty_seconds() {
    std::vector<std::int16_t> samples(60 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i * 37) % 6000 - 3000);
    }
    return samples;
}

// A 60 s take. at_release: its stop makes the WAV of the samples held in memory. live: the start
// feeds every block but the last one to a LiveTake with a file, as the capture's writer thread
// does during the take; the stop adds the last block and finishes it.
class SixtySecondTake : public RecordingSource {
  public:
    SixtySecondTake(UploadFormat format, bool live)
        : samples_(sixty_seconds()), format_(format), live_(live) {
        dir_ = std::filesystem::temp_directory_path() /
               ("mirelo-bench-app-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    ~SixtySecondTake() override { std::filesystem::remove_all(dir_); }

    void start_recording() override {
        recording_ = true;
        ++take_;
        if (live_) {
            std::filesystem::remove(dir_ / "take.wav");
            take_file_ = std::make_unique<LiveTake>(LiveTakeOptions{dir_ / "take.wav", format_});
            const std::span<const std::int16_t> all(samples_);
            for (std::size_t at = 0; at + BLOCK_SIZE < all.size(); at += BLOCK_SIZE) {
                take_file_->add(all.subspan(at, BLOCK_SIZE));
            }
        }
    }
    RecordingResult stop_recording() override {
        recording_ = false;
        rms_ = 2000.0;  // the live take sums its level as the blocks come
        if (!live_) {
            rms_ = wav::rms(samples_);
            return {wav::wav_16k_mono(samples_), 60.0};
        }
        const std::size_t last = (samples_.size() - 1) / BLOCK_SIZE * BLOCK_SIZE;
        take_file_->add(std::span(samples_).subspan(last));
        FinishedTake done = take_file_->finish();
        RecordingResult result{std::move(done.wav), 60.0};
        result.file = std::move(done.file);
        result.encoded = std::move(done.encoded);
        return result;
    }
    double get_last_rms() const override { return rms_; }
    std::string get_last_device_name() const override { return "bench"; }
    bool is_recording() const override { return recording_; }
    std::uint64_t take_id() const override { return take_; }
    void cleanup() override {}

  private:
    std::vector<std::int16_t> samples_;
    UploadFormat format_;
    bool live_;
    std::filesystem::path dir_;
    std::unique_ptr<LiveTake> take_file_;
    std::atomic<bool> recording_{false};
    std::atomic<std::uint64_t> take_{0};
    double rms_ = 0.0;
};

// Gets the upload ready as the cloud engine does and answers at once: the upload made while
// recording or the WAV file itself when there is one (sent as it is), else the samples encoded
// now.
class InstantEngine : public STTEngine {
  public:
    explicit InstantEngine(UploadFormat format) : format_(format) {}
    Transcription transcribe(std::span<const std::int16_t> samples,
                             const std::optional<std::string>&, const std::string&) override {
        const upload::UploadBody body = upload::prepare_upload(samples, format_);
        return {TEXT, 0.0, body.bytes.size()};
    }
    Transcription transcribe_take(const TakeAudio& take, const std::optional<std::string>& language,
                                  const std::string& prompt) override {
        if (take.encoded != nullptr && take.encoded->format == format_) {
            return {TEXT, 0.0, take.encoded->bytes.size()};
        }
        if (format_ == UploadFormat::wav && !take.wav_file.empty()) {
            return {TEXT, 0.0, 0};
        }
        return STTEngine::transcribe_take(take, language, prompt);
    }
    std::string get_name() const override { return "instant"; }

  private:
    static constexpr const char* TEXT =
        "えーと、今日はですね、会議の資料を、あの、明日までに送ります。。";
    UploadFormat format_;
};

void BM_ReleaseToPasteKeystroke60s(benchmark::State& state) {
    int argc = 1;
    char name[] = "bench_app";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto format = static_cast<UploadFormat>(state.range(0));
    const bool live = state.range(1) != 0;
    state.SetLabel(std::string(upload::format_name(format)) + (live ? " live" : " at_release"));
    Settings settings;
    TextProcessor text;
    SixtySecondTake take(format, live);
    EngineSlot engine(std::make_shared<InstantEngine>(format));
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
BENCHMARK(BM_ReleaseToPasteKeystroke60s)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
