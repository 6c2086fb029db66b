// The recording side of AudioCapture: one input stream per take, the level of every block, and
// the WAV bytes at the end.

#include "audio/audio_capture.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include "platform/platform.h"

namespace mirelo {

using namespace std::chrono_literals;

// ---- ManualResetEvent ----

void ManualResetEvent::set() {
    {
        // The flag changes under the mutex so that a waiter which has just tested it cannot go to
        // sleep and miss the notification.
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void ManualResetEvent::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

// Returns true at once when the event is already set, and false when the timeout passes first.
// Waiting does not reset the event; only clear() does.
bool ManualResetEvent::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
}

// ---- construction ----

AudioCapture::AudioCapture(const SettingsSource& settings, AudioCaptureOptions options)
    : settings_(settings),
      runtime_(options.runtime ? options.runtime : PortAudioRuntime::shared()),
      options_(std::move(options)),
      accept_hardware_names_(options_.accept_hardware_names.value_or(platform::is_linux())) {}

AudioCapture::~AudioCapture() {
    // The order matters: blocks are refused first, then the stream closes, then the writer makes
    // its last drain and is joined. Only after that does no other thread use live_.
    _recording.store(false);
    _cleanup_stream();
    _stop_writer();
    if (live_) {
        // A take still running when the program ends stays on the disk, like one that a kill
        // interrupted; the next start takes it in.
        if (live_->samples() > 0) {
            (void)live_->finish();
        }
        live_.reset();
    }
}

std::chrono::steady_clock::time_point AudioCapture::_now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

// Take timing goes through this and _now(), so options can replace the clock and the pauses. The
// waits on _stream_ready and on the stream's close use real time regardless.
void AudioCapture::_sleep(std::chrono::milliseconds duration) const {
    if (options_.sleep) {
        options_.sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

// ---- getters ----

std::string AudioCapture::get_last_device_name() const {
    std::lock_guard lock(label_mutex_);
    return _last_device_name;
}

void AudioCapture::_set_device_label(std::string label) {
    std::lock_guard lock(label_mutex_);
    _last_device_name = std::move(label);
}

InputStatus AudioCapture::get_input_status() const {
    return InputStatus{get_last_device_name(), get_last_rms(), is_recording()};
}

std::function<double()> AudioCapture::level_source() const {
    // The returned function holds a bare pointer to this capture and must not be called after its
    // destruction; the same goes for input_status_source().
    return [this] { return get_current_volume(); };
}

std::function<InputStatus()> AudioCapture::input_status_source() const {
    return [this] { return get_input_status(); };
}

// ---- starting ----

std::optional<int> AudioCapture::_device_from_setting(const Json& setting) {
    // An empty result means the default input device. A string is looked up by name and an integer
    // is taken as an index; anything else, such as true or 1.5, is warned about and treated like
    // null.
    if (setting.is_null()) {
        return std::nullopt;
    }
    if (setting.is_string()) {
        return _resolve_device_by_name(setting.get<std::string>());
    }
    if (setting.is_number_integer()) {
        return static_cast<int>(setting.get<long long>());
    }
    log_.warning(
        "Setting microphone is not a device name or index (found %s); using the default "
        "input device",
        setting.type_name());
    return std::nullopt;
}

// Opens a stream and returns once it runs, or throws after recording the failure for a later stop.
// A call during a running take does nothing. With capture_audio false only the levels are updated.
void AudioCapture::start_recording(bool capture_audio) {
    if (_recording.load()) {
        return;
    }
    // Clears what an earlier take left behind, including a stream that was published after its
    // stop had given up. The writer uses live_, so it must be joined before live_ is reset.
    _cleanup_stream();
    _stop_writer();
    live_.reset();
    {
        std::lock_guard lock(_buf_lock);
        _audio_buffer.clear();
    }
    {
        std::lock_guard lock(_lock);
        // Set before the device is opened, so that a stop arriving during the opening sees a take
        // and waits on _stream_ready instead of answering that there is nothing to stop.
        _recording.store(true);
        _capture_audio.store(capture_audio);
        _record_start_time = _now();
        _stream_error = nullptr;
        take_id_.fetch_add(1);
    }
    _stream_ready.clear();
    _last_rms.store(0.0);
    _current_volume.store(0.0);

    std::shared_ptr<RuntimeStream> stream;
    try {
        // The slot keeps PortAudio from being re-initialised between resolving the device and
        // closing the stream, so the index cannot come to mean another device.
        StreamSlot slot = runtime_->reserve_stream();
        const Json setting =
            options_.microphone ? *options_.microphone : settings_.stored(keys::microphone);
        const std::optional<int> device = _device_from_setting(setting);
        _set_device_label(_resolve_device_name(device));

        const int channels = _resolve_channels(device);
        const double rate = _resolve_stream_sample_rate(device, channels);
        _active_channels.store(channels);
        _active_sample_rate.store(rate);

        PaInputStreamParams params;
        params.device = device;
        params.sample_rate = rate;
        params.channels = channels;
        params.frames_per_buffer = BLOCK_SIZE;
        stream = runtime_->open_input_stream(
            std::move(slot), params,
            [this](const std::int16_t* indata, unsigned long frames, int ch, PaStatusFlags status) {
                _audio_callback(indata, frames, ch, status);
            });
        // Blocks can arrive from here on, before the writer thread exists. They gather in
        // _audio_buffer, and the writer's first drain picks them up.
        stream->start();
        // Published only once it runs: a stop that gave up waiting must not close a stream whose
        // start is still inside PortAudio. Such a late stream runs with its blocks ignored until
        // the next start or cleanup().
        {
            std::lock_guard lock(stream_mutex_);
            _stream = stream;
        }
        _set_device_label(_resolve_active_device_label(stream.get(), setting, device));
        if (capture_audio) {
            _start_live_take(channels, rate);
        }

        // The event is set only after this pause, so a stop that comes very early waits until the
        // stream has run for a moment.
        _sleep(80ms);
        _stream_ready.set();
        log_.info("録音開始 (device=%s, rate=%.0fHz, ch=%d)", get_last_device_name().c_str(), rate,
                  channels);
    } catch (const std::exception& error) {
        _fail_start(error, std::move(stream));
        // The caller gets the original exception, while _stream_error keeps it for a stop issued
        // from another thread.
        throw;
    }
}

// Must be called from inside the catch block, since std::current_exception() is what it stores.
// The event is set last: a stop waiting on it then wakes to find the error already recorded and
// the stream gone.
void AudioCapture::_fail_start(const std::exception& error, std::shared_ptr<RuntimeStream> opened) {
    log_.error("録音開始エラー: %s", error.what());
    {
        std::lock_guard lock(_lock);
        _recording.store(false);
        _stream_error = std::current_exception();
    }
    {
        std::lock_guard lock(stream_mutex_);
        // Unpublishes only the stream of this start. When opening itself failed, both pointers are
        // normally null and the assignment changes nothing.
        if (_stream == opened) {
            _stream = nullptr;
        }
    }
    _close_stream(std::move(opened));
    _stream_ready.set();
}

// Prefers mono, tested at the device's own default rate. A device that refuses mono gets 2
// channels if it offers at least two inputs: a maximum of 2 gives 2, a maximum of 1 gives 1. An
// unknown device or a failing query also gives 1, leaving the real error to the opening of the
// stream.
int AudioCapture::_resolve_channels(std::optional<int> device) {
    try {
        return runtime_->with_api([&](PortAudioApi& api) {
            const std::optional<int> index = device ? device : api.default_input_device();
            if (!index) {
                return 1;
            }
            const auto info = api.device_info(*index);
            if (!info) {
                return 1;
            }
            const double rate = info->default_sample_rate.value_or(0.0) > 0.0
                                    ? *info->default_sample_rate
                                    : double(SAMPLE_RATE);
            try {
                api.check_input_format(*index, 1, rate);
                return 1;
            } catch (const PortAudioError&) {
                // Mono is not offered; the device may still record in stereo.
            }
            return info->max_input_channels.value_or(0) >= 2 ? 2 : 1;
        });
    } catch (const std::exception& error) {
        log_.debug("チャンネル数の解決に失敗: %s", error.what());
        return 1;
    }
}

// Tries 16 kHz first, because such a take needs no resampling and can be written live. A chosen
// device that accepts only 48000 Hz fails the first probe and passes the second with its default
// rate, so 48000 is returned and the take is resampled at the stop.
double AudioCapture::_resolve_stream_sample_rate(std::optional<int> device, int channels) {
    const auto supported = [&](PortAudioApi& api, double rate) {
        const std::optional<int> index = device ? device : api.default_input_device();
        if (!index) {
            return false;
        }
        // The format check reports a refusal by throwing, which is turned into false here. Other
        // exceptions pass on to the handlers below.
        try {
            api.check_input_format(*index, channels, rate);
            return true;
        } catch (const PortAudioError&) {
            return false;
        }
    };
    try {
        if (runtime_->with_api([&](PortAudioApi& api) { return supported(api, SAMPLE_RATE); })) {
            return SAMPLE_RATE;
        }
    } catch (const std::exception&) {
        // Treated like an unsupported rate: the device's own rate is tried next.
    }
    try {
        const std::optional<double> rate = runtime_->with_api([&](PortAudioApi& api) {
            double candidate = SAMPLE_RATE;
            if (device) {
                if (const auto info = api.device_info(*device); info) {
                    candidate = info->default_sample_rate.value_or(SAMPLE_RATE);
                }
            }
            return supported(api, candidate) ? std::optional<double>(candidate) : std::nullopt;
        });
        if (rate) {
            log_.info("Using device default sample rate: %.0fHz", *rate);
            return *rate;
        }
    } catch (const std::exception&) {
        // Falls back below.
    }
    // This rate has not been accepted by any probe. If the device refuses it, opening the stream
    // fails and start_recording() reports that.
    log_.warning("Could not validate input sample rate; falling back to 16kHz.");
    return SAMPLE_RATE;
}

// ---- the audio thread ----

void AudioCapture::_audio_callback(const std::int16_t* indata, unsigned long frames, int channels,
                                   PaStatusFlags status) {
    if (status != 0) {
        log_.debug("録音ストリーム状態: %s", describe_stream_status(status).c_str());
    }
    // Drops blocks that arrive outside a take, such as those of a stream still closing or one that
    // started after its stop timed out.
    if (!_recording.load()) {
        return;
    }
    // Samples are interleaved, so the length is frames times channels: 480 stereo frames make a
    // span of 960 values.
    const std::span<const std::int16_t> block(
        indata, static_cast<std::size_t>(frames) * static_cast<std::size_t>(std::max(channels, 1)));
    const double level = wav::rms(block);
    _last_rms.store(level);
    // Scales the level to 0..1 for display: an RMS of 1500 gives 0.5, and 3000 or more gives 1.0.
    _current_volume.store(std::min(1.0, level / 3000.0));
    if (_capture_audio.load()) {
        // PortAudio reuses its buffer, so the block is copied (outside the lock).
        std::vector<std::int16_t> copy(block.begin(), block.end());
        std::lock_guard lock(_buf_lock);
        _audio_buffer.push_back(std::move(copy));
    }
}

// ---- stopping ----

RecordingResult AudioCapture::_failed_start_result() {
    // Callers have to make sure that _stream_error is set, because rethrowing a null exception
    // pointer is undefined. The pointer is copied under the lock and rethrown outside it, which is
    // the way to get at its message.
    std::exception_ptr error;
    {
        std::lock_guard lock(_lock);
        error = _stream_error;
    }
    RecordingResult result{std::nullopt, 0.0, MissingAudio::start_failed, {}};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        result.start_error = failure.what();
    } catch (...) {
        result.start_error = "unknown failure";
    }
    return result;
}

// Ends the take and returns either its audio or an account of why there is none. The path depends
// on how the start went: failed, still opening, or running. A running take then finishes through
// live_ when a live take exists, and through _audio_buffer otherwise.
RecordingResult AudioCapture::stop_recording(bool discard) {
    if (!_recording.load()) {
        // A start that failed on another thread ended the take before this stop: the caller
        // learns why nothing was recorded.
        bool start_failed = false;
        {
            std::lock_guard lock(_lock);
            start_failed = _stream_error != nullptr;
        }
        if (start_failed) {
            return _failed_start_result();
        }
        return {std::nullopt, 0.0, MissingAudio::nothing_to_stop, {}};
    }
    // A start on another thread may still be opening the device. If it does not finish in time,
    // the take is given up; clearing _recording makes the callback ignore whatever that stream
    // delivers later.
    if (!_stream_ready.wait_for(options_.ready_timeout)) {
        log_.warning("Stream initialization timeout");
        _stream_ready.clear();
        _recording.store(false);
        _cleanup_stream();
        return {std::nullopt, 0.0, MissingAudio::start_timed_out, {}};
    }
    std::chrono::steady_clock::time_point started;
    bool start_failed = false;
    {
        std::lock_guard lock(_lock);
        start_failed = _stream_error != nullptr;
        started = _record_start_time;
    }
    // Reached when the start failed after the first check of _recording: _fail_start() set the
    // event, which ended the wait above.
    if (start_failed) {
        _recording.store(false);
        _cleanup_stream();
        return _failed_start_result();
    }

    _sleep(50ms);  // blocks keep arriving meanwhile
    // From here the order is fixed: refuse new blocks, take the end time, let a running callback
    // finish, close the stream, then join the writer. Joining it earlier would leave the last
    // blocks out of the live take.
    _recording.store(false);
    const auto ended = _now();
    _sleep(20ms);  // a block already inside the callback finishes its append
    _cleanup_stream();
    _stop_writer();

    // Counted from the moment start_recording() was entered, so the time spent opening the device
    // is included, as is the 50 ms pause above; the 20 ms pause is not.
    const double duration = std::chrono::duration<double>(ended - started).count();
    if (live_) {
        return _finish_live_take(duration, discard || !_capture_audio.load());
    }
    if (discard || !_capture_audio.load()) {
        std::lock_guard lock(_buf_lock);
        _audio_buffer.clear();
        return {std::nullopt, duration};
    }

    const int channels = std::max(_active_channels.load(), 1);
    std::vector<std::int16_t> take;
    {
        std::lock_guard lock(_buf_lock);
        if (_audio_buffer.empty()) {
            _last_rms.store(0.0);
            log_.warning("Recorded audio buffer is empty");
            return {std::nullopt, 0.0, MissingAudio::no_blocks, {}};
        }
        // The sizes are added up first so that the joined take is allocated once, not regrown
        // block by block.
        std::size_t total = 0;
        for (const auto& block : _audio_buffer) {
            total += block.size();
        }
        take.reserve(total);
        for (const auto& block : _audio_buffer) {
            take.insert(take.end(), block.begin(), block.end());
        }
        _audio_buffer.clear();
    }

    const long long min_ms = settings_.value(keys::min_recording_ms);
    // A duration of 0.25 s becomes 250 ms and is skipped when the minimum is 300; a take of
    // exactly the minimum length is kept.
    const double duration_ms = duration * 1000.0;
    if (duration_ms < static_cast<double>(min_ms)) {
        log_.info("Recording too short (%.0fms < %dms), skipping.", duration_ms, min_ms);
        return {std::nullopt, duration};
    }

    // Measured over the whole take, and it replaces the level of the last block, so get_last_rms()
    // describes the finished take after a stop.
    const double level = wav::rms(take);
    _last_rms.store(level);
    // Two channels with 32000 values are 16000 frames.
    const std::size_t frames = take.size() / static_cast<std::size_t>(channels);
    // The threshold is on the 16-bit sample scale. Because it applies to the average of the take,
    // a short word within a long silence can still fall below it.
    if (level < 100.0) {
        log_.info("Silence detected (RMS=%.1f, samples=%d), skipping.", level,
                  static_cast<long long>(frames));
        return {std::nullopt, duration};
    }

    WavBytes wav_bytes = _to_wav_bytes(take, channels);
    log_.info("録音終了 %.2f秒, %d samples, RMS=%.1f", duration, static_cast<long long>(frames),
              level);
    return {std::move(wav_bytes), duration};
}

// Closes the stream only; the recording flag, the buffer and the writer are left as they are.
void AudioCapture::cleanup() {
    _cleanup_stream();
}

void AudioCapture::_cleanup_stream() {
    std::shared_ptr<RuntimeStream> stream;
    {
        std::lock_guard lock(stream_mutex_);
        // The pointer is taken out under the lock and closed outside it. Of two threads arriving
        // together, one gets the stream and the other gets null, which _close_stream() ignores.
        stream = std::exchange(_stream, nullptr);
    }
    _close_stream(std::move(stream));
}

// The stream is closed on a thread of its own and waited for only so long: a device that never
// lets go must not hold up the stop, the next take or the program's end. The stream's slot stays
// taken until the close is done, so PortAudio is not re-initialised under it.
void AudioCapture::_close_stream(std::shared_ptr<RuntimeStream> stream) {
    if (!stream) {
        return;
    }
    // Shared with the thread because this function may return before the close is done. A future
    // obtained from a promise does not block in its destructor, so the time limit below really
    // holds.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    // The detached thread can outlive this object, so it works on its own copies and never touches
    // this.
    const Logger log = log_;
    std::thread([stream = std::move(stream), closed, log] {
        try {
            stream->stop();
        } catch (const std::exception& error) {
            log.debug("ストリーム stop 例外を無視: %s", error.what());
        }
        try {
            stream->close();
        } catch (const std::exception& error) {
            log.debug("ストリーム close 例外を無視: %s", error.what());
        }
        // Reached even when stop or close threw, so a failing device does not also cost the full
        // timeout.
        closed->set_value();
    }).detach();
    if (done.wait_for(options_.close_timeout) != std::future_status::ready) {
        log_.warning("録音ストリームが %lldms 以内に閉じませんでした。閉じるのを待たずに続けます。",
                     static_cast<long long>(options_.close_timeout.count()));
    }
}

// ---- the live take ----

void AudioCapture::_start_live_take(int channels, double rate) {
    // The live take holds 16 kHz samples; a take at another rate is resampled whole at the stop.
    if (static_cast<int>(rate) != SAMPLE_RATE) {
        return;
    }
    LiveTakeOptions take;
    // The file and the live format are independent of each other. If the second callback throws,
    // the file obtained from the first is still used.
    try {
        if (options_.take_file) {
            take.file = options_.take_file();
        }
        if (options_.live_format) {
            take.format = options_.live_format();
        }
    } catch (const std::exception& failure) {
        log_.warning("録音ファイルの準備に失敗: %s", failure.what());
    }
    // With neither of them there is no live take: live_ stays null, blocks stay in _audio_buffer,
    // and stop_recording() builds the WAV from there.
    if (!take.file && !take.format) {
        return;
    }
    // live_, the channel count and the running sums are set before the thread starts. From then
    // until _stop_writer() has joined it, they belong to the writer.
    live_ = std::make_unique<LiveTake>(std::move(take));
    live_channels_ = std::max(channels, 1);
    live_square_sum_ = 0.0;
    live_values_ = 0;
    {
        std::lock_guard lock(writer_mutex_);
        writer_stop_ = false;
    }
    writer_ = std::thread([this] { _writer_loop(); });
}

// The stop flag is read before the drain, so one more drain always follows a stop request and
// takes the blocks left in the buffer.
void AudioCapture::_writer_loop() {
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(writer_mutex_);
            // The audio callback does not signal this condition; new blocks are found by waking
            // every 40 ms. Only a stop cuts the wait short.
            writer_wake_.wait_for(lock, 40ms, [this] { return writer_stop_; });
            stopping = writer_stop_;
        }
        _drain_blocks_to_live_take();
        if (stopping) {
            return;
        }
    }
}

void AudioCapture::_drain_blocks_to_live_take() {
    std::deque<std::vector<std::int16_t>> blocks;
    {
        std::lock_guard lock(_buf_lock);
        // Swapping takes all the blocks in one step, so the audio callback is not held at the lock
        // while samples are processed.
        blocks.swap(_audio_buffer);
    }
    std::vector<std::int16_t> mono;
    for (const auto& block : blocks) {
        for (const std::int16_t sample : block) {
            // The level counts the values of every channel, just as wav::rms does on the buffered
            // path, although only the first channel is passed on below.
            live_square_sum_ += static_cast<double>(sample) * static_cast<double>(sample);
        }
        live_values_ += block.size();
        if (live_channels_ == 1) {
            live_->add(block);
            continue;
        }
        mono.clear();
        // Keeps the first channel of each frame: the stereo values 10, 20, 30, 40 become 10, 30.
        for (std::size_t i = 0; i < block.size(); i += static_cast<std::size_t>(live_channels_)) {
            mono.push_back(block[i]);
        }
        live_->add(mono);
    }
}

// Does nothing when no writer runs, so the start, the stop and the destructor can all call it.
// Once it returns, the calling thread may use live_ and the sums without a lock.
void AudioCapture::_stop_writer() {
    if (!writer_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(writer_mutex_);
        writer_stop_ = true;
    }
    writer_wake_.notify_all();
    writer_.join();
}

// Needs a live take and a writer that has already been joined. It applies the same length and
// silence limits as the buffered path, but every rejected take must also be discarded explicitly.
RecordingResult AudioCapture::_finish_live_take(double duration, bool discard) {
    // Moving the pointer out leaves live_ null, so neither the destructor nor the next start
    // handles this take again.
    const std::unique_ptr<LiveTake> take = std::move(live_);
    if (discard) {
        take->discard();
        return {std::nullopt, duration};
    }
    if (take->samples() == 0) {
        take->discard();
        _last_rms.store(0.0);
        log_.warning("Recorded audio buffer is empty");
        return {std::nullopt, 0.0, MissingAudio::no_blocks, {}};
    }
    const long long min_ms = settings_.value(keys::min_recording_ms);
    const double duration_ms = duration * 1000.0;
    if (duration_ms < static_cast<double>(min_ms)) {
        take->discard();
        log_.info("Recording too short (%.0fms < %dms), skipping.", duration_ms, min_ms);
        return {std::nullopt, duration};
    }
    // The RMS comes from the running sums, without going over the samples again: 300 and -400 give
    // 250000 / 2 = 125000, whose root is about 353.6.
    const double level =
        live_values_ == 0 ? 0.0 : std::sqrt(live_square_sum_ / static_cast<double>(live_values_));
    _last_rms.store(level);
    const std::size_t frames = take->samples();
    if (level < 100.0) {
        take->discard();
        log_.info("Silence detected (RMS=%.1f, samples=%d), skipping.", level,
                  static_cast<long long>(frames));
        return {std::nullopt, duration};
    }
    FinishedTake finished = take->finish();
    log_.info("録音終了 %.2f秒, %d samples, RMS=%.1f", duration, static_cast<long long>(frames),
              level);
    // Besides the WAV, the caller receives the file, the encoded form and the account of a failed
    // save, as far as the take produced them.
    RecordingResult result{std::move(finished.wav), duration};
    result.file = std::move(finished.file);
    result.encoded = std::move(finished.encoded);
    result.not_saved = std::move(finished.not_saved);
    return result;
}

// ---- encoding ----

std::vector<std::int16_t> AudioCapture::_resample_to_16k(std::span<const std::int16_t> audio_data,
                                                         int channels, int src_rate) {
    return wav::resample_to_16k(audio_data, channels, src_rate);
}

WavBytes AudioCapture::_to_wav_bytes(std::span<const std::int16_t> audio_data, int channels) const {
    // This is the rate chosen by the latest start, so the conversion has to happen before another
    // start replaces it.
    const int src_rate = static_cast<int>(_active_sample_rate.load());
    return wav::wav_16k_mono_from(audio_data, channels, src_rate);
}

}  // namespace mirelo
