#pragma once
// DictationPipeline: what happens between a press of the hotkey and the pasted text.
//
// Why this class exists: the press and the release arrive on the keyboard hook's thread and must
// return quickly; the slow part (stopping the take, the speech service, clean-up, the paste) runs
// on one worker thread per release, and dictations are not serialised. The class keeps the state
// those threads share (the too-quiet counter, the latency records, the focus target of the last
// press, which take belongs to which dictation) safe for that access, and turns every outcome into
// a status message sent to the GUI thread through the SignalBridge.
//
// Its collaborators are reached through the narrow seams below, so the whole pipeline runs over
// fakes in the tests. The pipeline is always held by a shared_ptr: a worker keeps it alive until
// it ends, and the owner asks wait_until_idle() before destroying the components a worker uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_capture.h"
#include "history/history_store.h"
#include "platform/active_window.h"
#include "settings/settings_manager.h"
#include "stt/stt_engine.h"

namespace mirelo {

class SignalBridge;

// What the pipeline needs of the microphone capture.
class RecordingSource {
  public:
    virtual ~RecordingSource() = default;
    // Opens the stream and begins a take (nothing when one runs); throws the stream error.
    virtual void start_recording() = 0;
    // Ends the running take: the WAV bytes or none, and its length in seconds.
    virtual RecordingResult stop_recording() = 0;
    // RMS of the last finished take (16-bit units).
    virtual double get_last_rms() const = 0;
    // The label of the device the last take ran on.
    virtual std::string get_last_device_name() const = 0;
    virtual bool is_recording() const = 0;
    // Grows by one at every start that begins a take.
    virtual std::uint64_t take_id() const = 0;
    // Closes any open stream.
    virtual void cleanup() = 0;
};

// The real capture behind RecordingSource.
class AudioCaptureRecording : public RecordingSource {
  public:
    explicit AudioCaptureRecording(AudioCapture& audio) : audio_(audio) {}
    void start_recording() override { audio_.start_recording(); }
    RecordingResult stop_recording() override { return audio_.stop_recording(); }
    double get_last_rms() const override { return audio_.get_last_rms(); }
    std::string get_last_device_name() const override { return audio_.get_last_device_name(); }
    bool is_recording() const override { return audio_.is_recording(); }
    std::uint64_t take_id() const override { return audio_.take_id(); }
    void cleanup() override { audio_.cleanup(); }

  private:
    AudioCapture& audio_;
};

// The current speech-to-text engine. The GUI thread replaces it after a settings change while a
// worker may still use the previous one, which its shared_ptr keeps alive.
class EngineSlot {
  public:
    explicit EngineSlot(std::shared_ptr<STTEngine> engine = nullptr) : engine_(std::move(engine)) {}
    std::shared_ptr<STTEngine> get() const {
        std::lock_guard lock(mutex_);
        return engine_;
    }
    void set(std::shared_ptr<STTEngine> engine) {
        std::lock_guard lock(mutex_);
        engine_ = std::move(engine);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<STTEngine> engine_;
};

// One dictation that reached the paste step.
struct LatencyRecord {
    double record_duration_ms = 0.0;
    double stt_elapsed_ms = 0.0;
    double paste_elapsed_ms = 0.0;
    double total_elapsed_ms = 0.0;
    int text_length = 0;  // code points of the cleaned text
    bool success = false;
};

// Figures over the successful dictations, in ms.
struct LatencyStats {
    int count = 0;
    double p50 = 0.0;
    double p95 = 0.0;
    double min = 0.0;
    double max = 0.0;
    double avg = 0.0;
};

// The collaborators. The first group is required; empty functions of the second group take the
// program's real behaviour.
struct PipelineParts {
    const SettingsSource* settings = nullptr;
    RecordingSource* audio = nullptr;
    const EngineSlot* engine = nullptr;
    SignalBridge* bridge = nullptr;
    std::function<std::string(const std::string&)> process_text;  // the text processor's clean-up
    std::function<std::string()> initial_prompt;                  // the recognition prompt
    // (success, elapsed ms); calls the first function given (bringing the target window back)
    // when this paste's turn has come, and the second the moment the chord went out.
    std::function<std::pair<bool, double>(const std::string&, const std::function<void()>&,
                                          const std::function<void()>&)>
        paste;
    // False where no paste key can be sent (the text waits on the clipboard); null: always true.
    std::function<bool()> paste_keystroke_available;
    std::function<void()> reset_hotkey;  // forget a held hotkey
    // The outbox: each take is kept there before it is sent, and resends come from it. None
    // keeps nothing.
    HistoryStore* history = nullptr;

    std::function<void(int, int)> beep;  // play_feedback_sound
    std::function<platform::FocusTarget()> remember_focus;
    std::function<bool(platform::FocusTarget)> restore_focus;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(std::function<void()>)> start_worker;     // a detached thread
    std::function<std::chrono::steady_clock::time_point()> now;  // the steady clock
};

class DictationPipeline : public std::enable_shared_from_this<DictationPipeline> {
    using Clock = std::chrono::steady_clock;

  public:
    static constexpr int POLL_INTERVAL_MS = 3000;
    static constexpr std::chrono::milliseconds FOCUS_SETTLE{120};

    static std::shared_ptr<DictationPipeline> create(PipelineParts parts);
    DictationPipeline(const DictationPipeline&) = delete;
    DictationPipeline& operator=(const DictationPipeline&) = delete;

    // Hotkey thread: keeps the focus target, pauses the poll, beeps, starts the take.
    void _on_hotkey_press();
    // Hotkey thread: beeps and hands the take to a new worker; returns at once.
    void _on_hotkey_release();
    // Worker thread: the whole dictation of take `take`; never throws.
    void _process_recording(std::uint64_t take);
    // GUI thread: sends a failed record's recording again on a new worker and pastes the text
    // into `target` (none: the focus as it is now), like a new dictation. Returns at once.
    void resend(const std::string& record_id,
                std::optional<platform::FocusTarget> target = std::nullopt);
    // Worker thread: the whole resend; never throws.
    void _process_resend(const std::string& record_id, platform::FocusTarget target);
    // True when a cleaned text from a near-silent take is likely invented by the recogniser.
    static bool _should_reject_low_conf_text(const std::string& text, double rms,
                                             double duration_sec);

    // Figures over the successful dictations so far; none when there are none.
    std::optional<LatencyStats> get_latency_stats() const;
    std::vector<LatencyRecord> latency_log() const;
    int low_input_count() const { return _low_input_count.load(); }
    // The take the last press began (or joined).
    std::uint64_t current_take() const { return current_take_.load(); }
    platform::FocusTarget paste_target() const { return _paste_target_app.load(); }
    // The window the paste under way goes to, set when its turn comes: the paste chord is chosen
    // for it, not for the window of a later press while an earlier take still waits to paste.
    platform::FocusTarget pasting_target() const { return _pasting_target.load(); }

    // Workers started and not yet ended.
    int active_workers() const;
    // Waits until no worker runs; false when `limit` passed first.
    bool wait_until_idle(std::chrono::milliseconds limit) const;

  private:
    explicit DictationPipeline(PipelineParts parts);

    // The take's result, or none when a newer take has begun (this dictation's take was already
    // ended by another worker); the level and label are read with it, before a newer take can
    // change them.
    struct OwnTake {
        RecordingResult result;
        double rms = 0.0;
        std::string device;
    };
    std::optional<OwnTake> _stop_own_take(std::uint64_t take);
    // A recording on its way from the microphone or the outbox to the paste.
    struct Delivery {
        const WavBytes* audio = nullptr;  // the WAV in memory; null when it is in `file`
        std::filesystem::path file;       // the take's WAV file
        const upload::UploadBody* encoded = nullptr;  // the upload made while recording
        double duration = 0.0;
        double rms = 0.0;
        platform::FocusTarget focus = 0;
        std::string record;  // the outbox record, empty when none
    };
    // The part of a dictation after the take: recognition, clean-up, filter, paste. Marks the
    // outbox record and leaves in `failed_record` a record the user may resend.
    void _deliver(const Delivery& delivery, Clock::time_point started, std::string& failed_record);
    Transcription _recognise(STTEngine& engine, const Delivery& delivery,
                             const std::optional<std::string>& language);
    void _transcribe_and_paste(const Delivery& delivery, Clock::time_point started,
                               std::string& failed_record);
    std::string _keep_in_outbox(const OwnTake& stopped, const std::string& engine_name);
    void _offer_resend(const std::string& record);
    bool _is_current_take(std::uint64_t take) const;
    void _run_dictation(std::uint64_t take, std::chrono::steady_clock::time_point started,
                        std::string& failed_record);
    void _reject_missing_audio(const OwnTake& stopped, std::uint64_t take);
    void _reject_take_without_samples(const OwnTake& stopped, std::uint64_t take);
    // False when the target is known but out of reach: then no paste may be made.
    bool _restore_focus(platform::FocusTarget target);
    void _handle_failure(const std::exception& failure, std::uint64_t take);
    void _clean_up_own_take(std::uint64_t take);
    void _worker_finished();
    void _emit_error(const std::string& message);
    std::string _masked(const std::string& text) const;
    void _emit_resume_poll();
    bool _audio_feedback() const;

    PipelineParts parts_;
    Logger logger{"Mirelo"};

    std::atomic<int> _low_input_count{0};
    std::atomic<platform::FocusTarget> _paste_target_app{0};
    std::atomic<platform::FocusTarget> _pasting_target{0};
    std::atomic<std::uint64_t> current_take_{0};

    // Held while a take is started or a worker ends its own take, so a check of the take id
    // and the stop that follows it cannot be split by a press beginning a newer take.
    std::mutex take_mutex_;

    mutable std::mutex latency_mutex_;
    std::vector<LatencyRecord> _latency_log;

    mutable std::mutex workers_mutex_;
    mutable std::condition_variable workers_changed_;
    int active_workers_ = 0;
};

}  // namespace mirelo
