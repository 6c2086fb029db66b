/*
 * Turns 16-bit takes into text with whisper.cpp while one background thread loads and frees the
 * model. A take goes through transcribe, which queues on recognition_mutex_, obtains the model
 * with _acquire_model, runs _recognise and hands the model back with _release_model. The state
 * both sides share is guarded by mutex_, and changed_ wakes the keeper as well as waiting takes;
 * neither loading nor recognising holds mutex_. While users_ is above zero the keeper does not
 * free the model, so a take can use the raw pointers after dropping the lock. Where both locks are
 * needed, recognition_mutex_ comes first.
 */
#include "stt/local/local_whisper_engine.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <ggml-cpu.h>
#include <whisper.h>

#include "base/unicode.h"
#include "platform/machine.h"
#include "stt/local/model_file_check.h"

namespace mirelo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t LOG_PREVIEW_CHARS = 50;
constexpr int MAX_DEFAULT_THREADS = 4;
// Maps the 16-bit range onto floats from -1 up to just below 1: -32768 becomes -1.0 and 16384
// becomes 0.5.
constexpr float SAMPLE_SCALE = 1.0f / 32768.0f;
constexpr const char* CANCELLED = "音声認識を中止しました";
constexpr int SAMPLE_RATE = 16000;
constexpr int FULL_WINDOW = 1500;  // frames of the encoder's 30 s window
constexpr int FRAMES_PER_SECOND = 50;
// Room after the speech in a fitted window: without it the model tends to stop early or to
// repeat the last words when the window ends right where the speech does.
constexpr int WINDOW_MARGIN = 128;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// whisper.cpp and ggml write their progress to stderr unless told otherwise; here it goes to the
// log at DEBUG. The last error of a load is kept for the line that says why the load failed.
thread_local std::string last_library_error;

// Trailing line breaks are cut because the logger gets whole lines, and text that is then empty is
// dropped. The error is stored per thread, so a load sees only errors reported on its own thread.
void route_library_log(ggml_log_level level, const char* text, void*) {
    static const Logger log("stt_engine");
    std::string line = text == nullptr ? std::string() : std::string(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (line.empty()) {
        return;
    }
    if (level == GGML_LOG_LEVEL_ERROR) {
        last_library_error = line;
    }
    log.debug("[whisper.cpp] %s", line.c_str());
}

// The library's log hook is global to the process, so it is installed once however many engines
// are made.
void route_library_log_once() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(&route_library_log, nullptr); });
}

// The instruction sets ggml was compiled for that this CPU lacks ("AVX2 FMA"); running it
// anyway would end the program on an illegal instruction.
std::string missing_cpu_features() {
    std::string missing;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // Adds a name only if ggml was built with the feature and the CPU lacks it, with a space
    // between names. On other compilers or architectures nothing is checked and the empty result
    // lets the load go ahead.
    const auto need = [&missing](bool compiled_in, bool supported, const char* name) {
        if (compiled_in && !supported) {
            missing += missing.empty() ? name : std::string(" ") + name;
        }
    };
    __builtin_cpu_init();
    need(ggml_cpu_has_avx() != 0, __builtin_cpu_supports("avx") != 0, "AVX");
    need(ggml_cpu_has_avx2() != 0, __builtin_cpu_supports("avx2") != 0, "AVX2");
    need(ggml_cpu_has_fma() != 0, __builtin_cpu_supports("fma") != 0, "FMA");
    need(ggml_cpu_has_f16c() != 0, __builtin_cpu_supports("f16c") != 0, "F16C");
    need(ggml_cpu_has_bmi2() != 0, __builtin_cpu_supports("bmi2") != 0, "BMI2");
    need(ggml_cpu_has_avx512() != 0, __builtin_cpu_supports("avx512f") != 0, "AVX-512");
#endif
    return missing;
}

// whisper.cpp's own file loader takes a narrow path, which on Windows cannot name a folder
// under a Japanese user name; this one opens the std::filesystem::path.
struct FileLoader {
    std::ifstream in;

    // Reports the bytes actually read, which is fewer than asked for at the end of the file.
    // `self` is the FileLoader given as the loader's context, so that object must outlive the
    // whisper.cpp init call.
    static std::size_t read(void* self, void* output, std::size_t size) {
        auto& file = static_cast<FileLoader*>(self)->in;
        file.read(static_cast<char*>(output), static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(file.gcount());
    }
    static bool eof(void* self) { return static_cast<FileLoader*>(self)->in.eof(); }
    static void close(void* self) { static_cast<FileLoader*>(self)->in.close(); }
};

// Polled by whisper.cpp during computation; true makes it stop. The void pointer must point to a
// std::atomic<bool>, as the cast is unchecked.
bool cancelled_flag(void* flag) {
    return static_cast<std::atomic<bool>*>(flag)->load();
}

}  // namespace

// hardware_concurrency may return 0, hence the floor of 1. With 8 hardware threads a setting of 16
// gives 8; a setting of 0 or less gives 4 on six physical cores, and also 4 when the core count is
// unknown (8 / 2). The minimum is taken as long long, so a huge setting cannot overflow the int.
int local_thread_count(long long setting) {
    const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    if (setting > 0) {
        return static_cast<int>(std::min<long long>(setting, hardware));
    }
    int cores = platform::physical_core_count();
    if (cores <= 0) {
        cores = std::max(1, hardware / 2);  // most desktop CPUs run two threads per core
    }
    return std::min(cores, MAX_DEFAULT_THREADS);
}

// Frames are rounded up before the margin is added: 80000 samples (5 s) are 250 frames and give
// 378, one sample more gives 379. An empty take still gets 128, and takes longer than 27.42 s
// reach the cap of 1500.
int fitted_audio_ctx(std::size_t samples) {
    const std::size_t frames =
        (samples * FRAMES_PER_SECOND + SAMPLE_RATE - 1) / SAMPLE_RATE + WINDOW_MARGIN;
    return static_cast<int>(std::min<std::size_t>(frames, FULL_WINDOW));
}

// The thread count, the log hook and last_use_ are settled before the keeper starts, because it
// reads them without further set-up. After that point shared state may be touched only under
// mutex_, which is why load_now takes the lock.
LocalWhisperEngine::LocalWhisperEngine(LocalEngineOptions options) : options_(std::move(options)) {
    if (options_.threads <= 0) {
        options_.threads = local_thread_count(0);
    }
    route_library_log_once();
    last_use_ = Clock::now();
    keeper_ = std::thread([this] { _keeper_loop(); });
    if (options_.load_now) {
        std::lock_guard lock(mutex_);
        _request_load_locked();
    }
}

// stopping_ is set under the lock so the keeper cannot check it, miss the wake-up and sleep on. A
// load in progress is not interrupted; join waits for it. The model is freed only after the join,
// since that last load may just have stored its pointers.
LocalWhisperEngine::~LocalWhisperEngine() {
    cancelled_.store(true);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    keeper_.join();
    _unload();
}

std::string LocalWhisperEngine::get_name() const {
    return "ローカル (" + options_.model_name + ")";
}

LocalWhisperEngine::ModelState LocalWhisperEngine::model_state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

LocalWhisperEngine::Timing LocalWhisperEngine::last_timing() const {
    std::lock_guard lock(mutex_);
    return last_timing_;
}

bool LocalWhisperEngine::is_recognising() const {
    std::lock_guard lock(mutex_);
    return recognising_;
}

bool LocalWhisperEngine::wait_for_load(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // An engine that is unloaded with no load requested meets this condition at once, so the call
    // returns false without waiting.
    changed_.wait_for(lock, limit,
                      [this] { return !load_requested_ && state_ != ModelState::loading; });
    return state_ == ModelState::loaded;
}

void LocalWhisperEngine::warm_up() {
    std::lock_guard lock(mutex_);
    // No wake-up is needed for this: the keeper wakes at the old deadline, computes the later one
    // and sleeps again.
    last_use_ = Clock::now();  // the model stays for the take that is coming
    if (state_ == ModelState::unloaded || state_ == ModelState::failed) {
        _request_load_locked();
    }
}

void LocalWhisperEngine::cancel() {
    // The flag is never cleared, so the engine stays cancelled. Taking the mutex before notifying
    // closes the gap in which a waiting take has tested the flag but is not yet asleep.
    cancelled_.store(true);
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

// The caller must hold mutex_. The state becomes loading right away, before the keeper has woken,
// so repeated requests collapse into one and waiting takes do not act on an older failed or
// unloaded state.
void LocalWhisperEngine::_request_load_locked() {
    if (state_ == ModelState::loading || load_requested_) {
        return;
    }
    load_requested_ = true;
    state_ = ModelState::loading;
    changed_.notify_all();
}

// ---- the keeper thread: loads on request, frees after the idle time ----

void LocalWhisperEngine::_keeper_loop() {
    // The lock is held except during the load and the free themselves. Each wake-up, spurious or
    // not, goes back to the top and checks everything again, so the waits need no predicate.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (load_requested_) {
            load_requested_ = false;
            lock.unlock();
            _load();
            lock.lock();
            continue;
        }
        const bool may_unload = state_ == ModelState::loaded && users_ == 0 &&
                                options_.unload_after > std::chrono::milliseconds::zero();
        if (!may_unload) {
            changed_.wait(lock);
            continue;
        }
        // Recomputed on each pass: with a limit of 5 minutes, a last use at minute 0 and a warm-up
        // at minute 4, the wait ends at minute 5 and continues until minute 9.
        const Clock::time_point deadline = last_use_ + options_.unload_after;
        if (Clock::now() < deadline) {
            changed_.wait_until(lock, deadline);
            continue;
        }
        // Set before the lock is dropped, so a take arriving during the free requests a new load
        // instead of picking up pointers about to die. That load runs on this same thread, hence
        // only after _unload has returned.
        state_ = ModelState::unloaded;
        lock.unlock();
        _unload();
        log_.info("[Local STT] モデルを解放しました (%s)", options_.model_name.c_str());
        lock.lock();
        changed_.notify_all();
    }
}

void LocalWhisperEngine::_load() {
    const Clock::time_point start = Clock::now();
    std::string reason;
    whisper_context* context = nullptr;
    whisper_state* state = nullptr;
    // Checked before any whisper.cpp model code runs, as that code could already execute a missing
    // instruction.
    if (const std::string missing = missing_cpu_features(); !missing.empty()) {
        reason = "この CPU は必要な命令 (" + missing + ") に対応していません";
    } else {
        reason = local::model_file_problem(options_.model_file);
    }
    if (reason.empty()) {
        // Keeps an error from an earlier load out of this load's warning.
        last_library_error.clear();
        FileLoader file{std::ifstream(options_.model_file, std::ios::binary)};
        whisper_model_loader loader{&file, &FileLoader::read, &FileLoader::eof, &FileLoader::close};
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        // The context is created without a built-in state because _recognise passes its own; the
        // default would allocate those large buffers twice.
        context = whisper_init_with_params_no_state(&loader, params);
        state = context == nullptr ? nullptr : whisper_init_state(context);
        // Covers both failures: no context, or a context whose state could not be made. In the
        // second case the context is freed here, as nothing has been published yet.
        if (state == nullptr) {
            if (context != nullptr) {
                whisper_free(context);
                context = nullptr;
            }
            reason = "モデルファイルが壊れています";
            log_.warning("[Local STT] whisper.cpp: %s", last_library_error.c_str());
        }
    }

    std::lock_guard lock(mutex_);
    if (reason.empty()) {
        context_ = context;
        whisper_state_ = state;
        state_ = ModelState::loaded;
        failure_unreported_ = false;
        log_.info("[Local STT] モデルを読み込みました: %s (%.0fms, %d スレッド)",
                  options_.model_name.c_str(), ms_since(start), options_.threads);
    } else {
        state_ = ModelState::failed;
        load_failure_ = _load_failure_text(reason);
        failure_unreported_ = true;
        log_.error("[Local STT] %s", load_failure_.c_str());
    }
    // The idle time counts from the end of the load, so a slow load does not use up part of it.
    last_use_ = Clock::now();
    changed_.notify_all();
}

void LocalWhisperEngine::_unload() {
    whisper_state* state = nullptr;
    whisper_context* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The pointers are swapped for null under the lock and freed outside it, so a second call
        // finds nothing to free. The caller must make sure that no recognition is using them.
        state = std::exchange(whisper_state_, nullptr);
        context = std::exchange(context_, nullptr);
    }
    if (state != nullptr) {
        whisper_free_state(state);
    }
    if (context != nullptr) {
        whisper_free(context);
    }
    platform::release_free_memory();
}

std::string LocalWhisperEngine::_load_failure_text(const std::string& reason) const {
    return "ローカルモデルを読み込めません: " + path_utf8(options_.model_file) + " (" + reason +
           ")";
}

// ---- recognition ----

void LocalWhisperEngine::_acquire_model(whisper_context*& context, whisper_state*& state) {
    std::unique_lock lock(mutex_);
    // Reports a known failure once without reading the file again. The next take finds the flag
    // cleared and asks for a fresh load, so a repaired file is picked up.
    if (state_ == ModelState::failed && failure_unreported_) {
        // This take's warm-up already tried the file.
        failure_unreported_ = false;
        throw std::runtime_error(load_failure_);
    }
    if (state_ != ModelState::loaded) {
        _request_load_locked();
    }
    // Counted before the wait, so the keeper cannot free a freshly loaded model before this thread
    // wakes. Each throw below must take the count back, because transcribe calls _release_model
    // only after a successful return.
    ++users_;
    changed_.wait(lock, [this] {
        return cancelled_.load() || (!load_requested_ && state_ != ModelState::loading);
    });
    if (cancelled_.load()) {
        --users_;
        throw std::runtime_error(CANCELLED);
    }
    if (state_ != ModelState::loaded) {
        --users_;
        // This take reports the failure itself, so the next one tries the file again.
        failure_unreported_ = false;
        throw std::runtime_error(load_failure_);
    }
    context = context_;
    state = whisper_state_;
    recognising_ = true;
}

void LocalWhisperEngine::_release_model() {
    std::lock_guard lock(mutex_);
    --users_;
    recognising_ = false;
    last_use_ = Clock::now();
    // Wakes the keeper, which sleeps without a time limit while the model is in use, so that it
    // can start the idle countdown.
    changed_.notify_all();
}

Transcription LocalWhisperEngine::transcribe(std::span<const std::int16_t> samples,
                                             const std::optional<std::string>& language,
                                             const std::string& initial_prompt) {
    // Started before the queue, so the elapsed time includes waiting for an earlier take and for
    // the model to load.
    const Clock::time_point start = Clock::now();
    if (cancelled_.load()) {
        throw std::runtime_error(CANCELLED);
    }
    std::lock_guard serial(recognition_mutex_);
    whisper_context* context = nullptr;
    whisper_state* state = nullptr;
    _acquire_model(context, state);
    std::string text;
    double library_ms = 0;
    try {
        text = _recognise(context, state, samples, language, initial_prompt, library_ms);
    } catch (...) {
        // Without this an exception would leave users_ above zero, and the model would never be
        // freed again.
        _release_model();
        throw;
    }
    _release_model();
    const double elapsed_ms = ms_since(start);
    {
        std::lock_guard lock(mutex_);
        last_timing_ = Timing{elapsed_ms, library_ms};
    }
    log_.info("[Local STT] %.0fms (whisper.cpp %.0fms): '%s'", elapsed_ms, library_ms,
              first_code_points(text, LOG_PREVIEW_CHARS).c_str());
    Transcription heard{std::move(text), elapsed_ms, 0};
    heard.service_ms = elapsed_ms;
    return heard;
}

std::string LocalWhisperEngine::_recognise(whisper_context* context, whisper_state* state,
                                           std::span<const std::int16_t> samples,
                                           const std::optional<std::string>& language,
                                           const std::string& initial_prompt, double& library_ms) {
    // None, empty or "auto": the model picks the language and then transcribes in it.
    const bool fixed = language && !language->empty() && *language != "auto";
    // whisper_lang_id returns a negative number for an unknown language.
    if (fixed && whisper_lang_id(language->c_str()) < 0) {
        throw std::runtime_error("ローカルモデルはこの言語に対応していません: " + *language);
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = options_.threads;
    params.translate = false;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // The parameters keep raw pointers to the language and the prompt; both strings belong to the
    // caller and outlive the whisper call.
    params.language = fixed ? language->c_str() : "auto";
    // True would make whisper.cpp stop after detecting the language, without transcribing.
    params.detect_language = false;
    params.initial_prompt = initial_prompt.empty() ? nullptr : initial_prompt.c_str();
    // A take longer than 30 s is decoded in several windows; the dictionary helps in each.
    params.carry_initial_prompt = !initial_prompt.empty();
    if (!options_.temperature_fallback) {
        params.temperature_inc = 0.0f;
    }
    params.audio_ctx =
        options_.fit_window_to_take ? fitted_audio_ctx(samples.size()) : options_.audio_ctx;
    params.abort_callback = &cancelled_flag;
    params.abort_callback_user_data = &cancelled_;

    std::vector<float> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) * SAMPLE_SCALE; });
    const Clock::time_point library_start = Clock::now();
    const int status =
        whisper_full_with_state(context, state, params, pcm.data(), static_cast<int>(pcm.size()));
    library_ms = ms_since(library_start);
    // Tested before the status, since an abort also ends with a non-zero status and would be
    // reported as a recognition failure. A cancel that arrives just after a successful run still
    // discards the text.
    if (cancelled_.load()) {
        if (status != 0) {
            log_.info("[Local STT] 認識を途中で中止しました");
        }
        throw std::runtime_error(CANCELLED);
    }
    if (status != 0) {
        throw std::runtime_error(
            "ローカル音声認識に失敗しました (whisper.cpp: " + std::to_string(status) + ")");
    }
    // Segment texts are whole, but a segment may still end inside a character the model split
    // across tokens: such bytes are dropped rather than shown as replacement marks.
    std::string bytes;
    // Segments are joined as bytes before the clean-up, so a character split between two
    // neighbouring segments becomes whole again and only truly incomplete bytes are dropped.
    const int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
        if (const char* segment = whisper_full_get_segment_text_from_state(state, i)) {
            bytes += segment;
        }
    }
    return trim_whitespace_utf8(drop_invalid_utf8(bytes));
}

}  // namespace mirelo
