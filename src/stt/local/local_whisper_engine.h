#pragma once
// LocalWhisperEngine: speech recognition on the user's own machine, with whisper.cpp.
//
// Why this class exists: a model costs 100-600 MB of memory while it is loaded and a fraction of a
// second to load, and a dictation must neither wait for the load nor keep the memory for ever.
// The engine therefore owns the model's life: it loads in the background when the hotkey goes
// down (the user's speech hides the load) or when the engine is made for a user who chose it,
// frees it after a stretch without dictation, and loads it again on the next press. One keeper
// thread does both, so loads and frees never race.
//
// Recognitions are serialised: two dictations that overlap are recognised one after the other.
// Both would compete for the same cores, and ggml's worker threads spin while they wait, so two at
// once finish later than one after the other; one recognition at a time also needs only one
// whisper state (its buffers are as large as a small model's weights).
//
// Nothing but this library includes whisper.h.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/logging.h"
#include "stt/engine_interface.h"

struct whisper_context;
struct whisper_state;

namespace mirelo {

// The threads a recognition uses for a `local_threads` setting: the setting itself when positive
// (at most the machine's hardware threads), else the physical cores, at most 4 (more gain little
// on a decoder bound by memory, and the rest of the desktop stays responsive).
int local_thread_count(long long setting);

// The encoder window that holds a take of `samples` (16 kHz) with some room after it: 50 frames
// a second plus a margin, at most the full window (1500).
int fitted_audio_ctx(std::size_t samples);

struct LocalEngineOptions {
    std::filesystem::path model_file;
    // In the display name, "ローカル (<model_name>)": the catalogue's short name ("whisper small")
    // or the stem of a file the user named.
    std::string model_name;
    int threads = 0;  // 0: local_thread_count(0)
    // The model is freed after this long without a dictation; zero keeps it loaded.
    std::chrono::milliseconds unload_after{std::chrono::minutes(5)};
    // The encoder's window in frames; 0 is the full 30 s window. A cut window is faster on short
    // takes but can make stock models repeat themselves.
    int audio_ctx = 0;
    // Cuts the window to each take instead (fitted_audio_ctx); audio_ctx is then not used.
    // On by default: on espeak-ng speech of the kana sentence set the fitted window was as
    // accurate as the full one or better for base and small (CER with the fallback: base 0.66
    // against 0.71, base q8_0 0.64 / 0.71, small q8_0 0.38 / 0.43; greedy alike), and a 5 s take
    // was recognised 3-5 times sooner (small q8_0 on 2 threads: 2.0 s against 7.0 s). Only tiny
    // lost accuracy with it (0.82 against 0.69), a model too weak for Japanese either way.
    bool fit_window_to_take = true;
    // A window whose greedy text looks doubtful (repetitive, improbable) is decoded again at
    // rising temperatures, as whisper.cpp's own tool and the cloud services do: better text from
    // weak models, at the cost of decoding that window again (up to five times, sampled, so the
    // same take may give a different text). Off: one greedy pass, the same text every time.
    bool temperature_fallback = true;
    // Starts loading at construction (the user chose this engine) instead of at the first press.
    bool load_now = false;
};

class LocalWhisperEngine : public STTEngine {
  public:
    enum class ModelState { unloaded, loading, loaded, failed };

    // Never throws for a missing or bad model file: that is reported by transcribe.
    explicit LocalWhisperEngine(LocalEngineOptions options);
    ~LocalWhisperEngine() override;
    LocalWhisperEngine(const LocalWhisperEngine&) = delete;
    LocalWhisperEngine& operator=(const LocalWhisperEngine&) = delete;

    // Waits for a load under way (or starts one); throws with a Japanese message when the model
    // cannot be loaded ("ローカルモデルを読み込めません: <file> (<reason>)"), when the language is
    // one the model does not know, and after cancel(). `sent_bytes` is 0.
    Transcription transcribe(std::span<const std::int16_t> samples,
                             const std::optional<std::string>& language = "ja",
                             const std::string& initial_prompt = "") override;
    // "ローカル (whisper small)".
    std::string get_name() const override;
    // Starts loading the model when it is not loaded; returns at once.
    void warm_up() override;
    // Aborts the running recognition and every later one; returns at once.
    void cancel() override;

    // How long the last recognition took in all and inside whisper.cpp's whisper_full: the
    // difference is this program's own work on the take (conversion, set-up, text).
    struct Timing {
        double whole_ms = 0;
        double library_ms = 0;
    };
    Timing last_timing() const;

    ModelState model_state() const;
    // Whether a recognition is running on the model now (not waiting for it).
    bool is_recognising() const;
    // Waits until a load under way has ended: true when the model is loaded, false when it failed
    // or `limit` passed.
    bool wait_for_load(std::chrono::milliseconds limit) const;
    const LocalEngineOptions& options() const { return options_; }

  private:
    void _keeper_loop();
    void _load();
    void _unload();
    void _request_load_locked();
    // The model, loaded, for one recognition (waits for a load); throws when it cannot be had.
    void _acquire_model(whisper_context*& context, whisper_state*& state);
    void _release_model();
    // The text, and in `library_ms` the time whisper_full took.
    std::string _recognise(whisper_context* context, whisper_state* state,
                           std::span<const std::int16_t> samples,
                           const std::optional<std::string>& language,
                           const std::string& initial_prompt, double& library_ms);
    std::string _load_failure_text(const std::string& reason) const;

    LocalEngineOptions options_;
    Logger log_{"stt_engine"};

    std::atomic<bool> cancelled_{false};
    // One recognition at a time (see the top of this file).
    std::mutex recognition_mutex_;

    // The model and its life, guarded by mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ModelState state_ = ModelState::unloaded;
    whisper_context* context_ = nullptr;
    whisper_state* whisper_state_ = nullptr;
    Timing last_timing_;
    std::string load_failure_;  // the reason of the last failed load
    bool load_requested_ = false;
    // A warm-up's load failed and no take has met that failure yet: the next take reports it
    // instead of reading a bad file a second time.
    bool failure_unreported_ = false;
    int users_ = 0;  // recognitions that hold or wait for the model
    bool recognising_ = false;
    std::chrono::steady_clock::time_point last_use_;
    bool stopping_ = false;
    std::thread keeper_;
};

}  // namespace mirelo
