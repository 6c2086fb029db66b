#pragma once
// AudioCapture: the program's gateway to the microphone.
//
// API in brief (every method may be called from any thread unless noted):
//   AudioCapture audio(settings);                  // reads `microphone`, `min_recording_ms`
//   Device catalogue (GUI thread):
//     audio.get_devices(/*refresh=*/true)          // usable microphones, best first; throws
//                                                  //   PortAudioError when PortAudio fails
//     audio.get_devices(true, /*force=*/true)      // the user's explicit "更新": always
//                                                  //   re-initialises PortAudio (if no stream)
//     audio.find_device_by_name(name)              // record with the same canonical key, or none
//     audio.find_device_by_index(index)
//   Recording:
//     audio.start_recording();                     // throws the stream error
//     RecordingResult r = audio.stop_recording();  // r.audio: 16 kHz mono WAV bytes or none;
//                                                  //   r.duration in seconds; r.missing:
//                                                  //   why no sample at all arrived
//     audio.start_recording(/*capture_audio=*/false) ... stop_recording(/*discard=*/true)
//                                                  // level-only (the microphone test)
//     audio.is_recording(), audio.take_id()        // take_id(): which take is current
//     audio.cleanup()                              // closes any open stream
//   Levels and labels (polled by the GUI):
//     audio.get_current_volume()  0..1             audio.level_source()  -> std::function
//     audio.get_last_rms()        16-bit units     audio.input_status_source()
//     audio.get_last_device_name()                 // "default" before the first take
//     audio.get_input_status()    {device, rms, recording}
//
// Why this class exists: it keeps the knowledge of PortAudio's quirks in one place: the many
// entries under which PortAudio reports one physical microphone, the device that survives a
// re-initialisation only by its name, the stream whose blocks arrive on a real-time thread, and
// the one audio format that leaves the program. PortAudio's lifetime itself belongs to
// PortAudioRuntime, shared by every AudioCapture of the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/live_take.h"
#include "audio/portaudio_api.h"
#include "audio/portaudio_runtime.h"
#include "audio/upload_encoding.h"
#include "audio/wav_encoding.h"
#include "base/logging.h"
#include "settings/settings_manager.h"

namespace mirelo {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int CHANNELS = 1;
inline constexpr const char* DTYPE = "int16";
inline constexpr int BLOCK_SIZE = 1024;

// One usable input device. `index` is valid only until PortAudio is next re-initialised; the
// `name` (and its canonical key) is what survives.
struct DeviceRecord {
    int index = 0;
    std::string name;
    int channels = 1;
    double sample_rate = SAMPLE_RATE;

    bool operator==(const DeviceRecord&) const = default;
};

using WavBytes = wav::Bytes;

// Why a stop found no samples at all. A take that got samples but too few or too quiet ones is
// `none`: its length and level tell the rest.
enum class MissingAudio {
    none,
    nothing_to_stop,  // no take was running, and the last start did not fail
    start_failed,     // the stream could not be opened or started (see start_error)
    start_timed_out,  // the start was still unfinished when the stop stopped waiting
    no_blocks,        // the stream ran but delivered no block
};

// What a stop gives: the take's WAV (16 kHz, mono, 16-bit) in memory or as the file it was
// written to while recording, or none; and the take's length.
struct RecordingResult {
    std::optional<WavBytes> audio;  // the WAV in memory; none when it is in `file`
    double duration = 0.0;
    MissingAudio missing = MissingAudio::none;
    std::string start_error;                    // the failure's text when missing is start_failed
    std::filesystem::path file;                 // the sealed WAV file of the take, when written
    std::optional<upload::UploadBody> encoded;  // the upload encoded while recording
    std::string not_saved;  // why the take could not be written to the disk (it is in `audio`)

    bool has_audio() const { return audio.has_value() || !file.empty(); }
};

// The diagnostics line's data.
struct InputStatus {
    std::string device;
    double rms = 0.0;
    bool recording = false;
};

// A manual-reset event: set stays set until cleared.
class ManualResetEvent {
  public:
    void set();
    void clear();
    // True when the event was set within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

struct AudioCaptureOptions {
    // Empty: the process-wide runtime over the real PortAudio.
    std::shared_ptr<PortAudioRuntime> runtime;
    // Empty: the steady clock and std::this_thread::sleep_for.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // How long a stop waits for a start still in progress.
    std::chrono::milliseconds ready_timeout{2000};
    // Whether a hardware capture name ("... (hw:1,0)") counts as a microphone; empty: on Linux,
    // where ALSA's hardware names rarely contain a microphone word.
    std::optional<bool> accept_hardware_names;
    // The device to record from (a name, an index or null: the system default) in place of the
    // stored "microphone", for a capture that tests a choice not saved yet; empty: the setting.
    std::optional<Json> microphone;
    // Where the next take is written while it is recorded; asked at each start of a take that
    // keeps samples. Empty, or none from it: the take is held in memory until the stop.
    std::function<std::optional<std::filesystem::path>()> take_file;
    // The upload format to encode while recording; asked with take_file. Empty, or none from it:
    // nothing is encoded before the stop.
    std::function<std::optional<upload::UploadFormat>()> live_format;
    // How long a stop or a start waits for a stream that does not close (a stalled device)
    // before it goes on without it; the stream is then closed whenever the device lets it.
    std::chrono::milliseconds close_timeout{1000};
};

class AudioCapture {
  public:
    explicit AudioCapture(const SettingsSource& settings, AudioCaptureOptions options = {});
    // Closes the stream of a take still running.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // ---- device catalogue ----

    // Re-initialises PortAudio so its device table is rebuilt (see PortAudioRuntime::refresh);
    // a failure is logged and ignored.
    void refresh_devices(bool force = false);
    // The usable microphones, best first; `refresh` re-initialises first.
    std::vector<DeviceRecord> get_devices(bool refresh = false, bool force = false);
    // The first listed device whose name has the canonical key of `device_name`; none for an
    // empty or missing name (without asking PortAudio).
    std::optional<DeviceRecord> find_device_by_name(const std::optional<std::string>& device_name,
                                                    bool refresh = false);
    // The first listed device with that index; none for a missing index.
    std::optional<DeviceRecord> find_device_by_index(std::optional<int> device_index,
                                                     bool refresh = false);

    // ---- recording ----

    // Opens and starts the input stream on the `microphone` device; nothing when a take is
    // already running. Throws the stream error.
    void start_recording(bool capture_audio = true);
    // Ends the take: WAV bytes, or none when nothing was recording, the start failed, the take
    // was discarded, level-only, empty, too short or silent; `missing` tells the cases without
    // any sample apart (a start that failed before the stop still reports its failure).
    RecordingResult stop_recording(bool discard = false);
    // Closes any open stream; the recording flag stays as it is.
    void cleanup();

    double get_current_volume() const { return _current_volume.load(); }
    double get_last_rms() const { return _last_rms.load(); }
    std::string get_last_device_name() const;
    InputStatus get_input_status() const;
    bool is_recording() const { return _recording.load(); }
    // Grows by one at every start that begins a take; 0 before the first.
    std::uint64_t take_id() const { return take_id_.load(); }

    // Sources for the status window: the current level 0..1 and the diagnostics data.
    std::function<double()> level_source() const;
    std::function<InputStatus()> input_status_source() const;

    // ---- named internal steps (public so tests can reach them) ----

    static std::string _sanitize_device_name(std::string_view name);
    bool _is_likely_microphone_name(const std::string& name) const;
    static int _device_score(const std::string& hostapi_name, const std::string& name,
                             const PaDeviceDescription& info);
    static std::string _canonical_device_key(std::string_view name);
    bool _is_device_usable(int index, const PaDeviceDescription& info);
    std::string _get_hostapi_name(const PaDeviceDescription& info);

    std::optional<int> _resolve_device_by_name(const std::optional<std::string>& device_name);
    // The PortAudio name of a device, when it has a non-empty one.
    std::optional<std::string> _device_name_at(int device);
    std::string _resolve_device_name(std::optional<int> device);
    std::optional<std::string> _resolve_stream_device_name(const RuntimeStream* stream);
    std::string _resolve_active_device_label(const RuntimeStream* stream,
                                             const Json& requested_setting,
                                             std::optional<int> resolved_device);
    int _resolve_channels(std::optional<int> device);
    double _resolve_stream_sample_rate(std::optional<int> device, int channels);

    static std::vector<std::int16_t> _resample_to_16k(std::span<const std::int16_t> audio_data,
                                                      int channels, int src_rate);
    WavBytes _to_wav_bytes(std::span<const std::int16_t> audio_data, int channels) const;

    void _audio_callback(const std::int16_t* indata, unsigned long frames, int channels,
                         PaStatusFlags status);

  private:
    // The takes written and encoded while recording (16 kHz streams): the writer thread moves
    // the callback's blocks into the LiveTake.
    void _start_live_take(int channels, double rate);
    void _stop_writer();
    void _writer_loop();
    void _drain_blocks_to_live_take();
    RecordingResult _finish_live_take(double duration, bool discard);
    void _cleanup_stream();
    void _close_stream(std::shared_ptr<RuntimeStream> stream);
    void _fail_start(const std::exception& error, std::shared_ptr<RuntimeStream> opened);
    // The stop's result for a take whose start failed, with the failure's text.
    RecordingResult _failed_start_result();
    std::optional<int> _device_from_setting(const Json& setting);
    std::chrono::steady_clock::time_point _now() const;
    void _sleep(std::chrono::milliseconds duration) const;
    void _set_device_label(std::string label);

    const SettingsSource& settings_;
    std::shared_ptr<PortAudioRuntime> runtime_;
    AudioCaptureOptions options_;
    bool accept_hardware_names_;
    Logger log_{"audio_capture"};

    std::atomic<bool> _recording{false};
    std::atomic<bool> _capture_audio{true};
    std::atomic<std::uint64_t> take_id_{0};

    std::mutex _lock;  // the start and failure transitions
    std::chrono::steady_clock::time_point _record_start_time;
    std::exception_ptr _stream_error;

    std::mutex _buf_lock;  // _audio_buffer only
    std::deque<std::vector<std::int16_t>> _audio_buffer;

    std::mutex stream_mutex_;  // the exchange of _stream only
    std::shared_ptr<RuntimeStream> _stream;

    ManualResetEvent _stream_ready;

    // The live take: the writer thread owns it while it runs; start and stop after joining it.
    std::unique_ptr<LiveTake> live_;
    std::thread writer_;
    std::mutex writer_mutex_;
    std::condition_variable writer_wake_;
    bool writer_stop_ = false;
    int live_channels_ = 1;
    double live_square_sum_ = 0.0;  // over every sample of every channel, for the take's RMS
    std::size_t live_values_ = 0;

    std::atomic<double> _last_rms{0.0};
    std::atomic<double> _current_volume{0.0};
    std::atomic<double> _active_sample_rate{SAMPLE_RATE};
    std::atomic<int> _active_channels{CHANNELS};

    mutable std::mutex label_mutex_;
    std::string _last_device_name{"default"};
};

}  // namespace mirelo
