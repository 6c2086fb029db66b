#include "audio/portaudio_runtime.h"

#include <exception>
#include <utility>

namespace mirelo {

// ---- StreamSlot ----

StreamSlot::StreamSlot(std::shared_ptr<PortAudioRuntime> runtime) : runtime_(std::move(runtime)) {}

StreamSlot::StreamSlot(StreamSlot&& other) noexcept : runtime_(std::move(other.runtime_)) {}

StreamSlot& StreamSlot::operator=(StreamSlot&& other) noexcept {
    if (this != &other) {
        release();
        runtime_ = std::move(other.runtime_);
    }
    return *this;
}

StreamSlot::~StreamSlot() {
    release();
}

void StreamSlot::release() {
    if (auto runtime = std::exchange(runtime_, nullptr)) {
        runtime->_release_slot();
    }
}

// ---- RuntimeStream ----

RuntimeStream::RuntimeStream(std::shared_ptr<PortAudioRuntime> runtime,
                             std::unique_ptr<PaInputStream> stream, StreamSlot slot)
    : runtime_(std::move(runtime)),
      stream_(std::move(stream)),
      device_(stream_ ? stream_->device() : std::nullopt),
      slot_(std::move(slot)) {}

RuntimeStream::~RuntimeStream() {
    try {
        close();
    } catch (const std::exception&) {
        // Closing on destruction is best effort; the slot is freed regardless.
    }
}

// Start and stop touch only this stream, so they run outside the runtime's lock (a slow device
// start must not hold up listings); closing changes PortAudio's list of streams, so it runs
// under it.
void RuntimeStream::start() {
    std::lock_guard lock(stream_mutex_);
    if (stream_) {
        stream_->start();
    }
}

void RuntimeStream::stop() {
    std::lock_guard lock(stream_mutex_);
    if (stream_) {
        stream_->stop();
    }
}

void RuntimeStream::close() {
    std::exception_ptr failure;
    {
        std::lock_guard stream_lock(stream_mutex_);
        if (auto stream = std::move(stream_)) {
            std::lock_guard lock(runtime_->mutex_);
            try {
                stream->close();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    slot_.release();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::optional<int> RuntimeStream::device() const {
    return device_;
}

// ---- PortAudioRuntime ----

PortAudioRuntime::PortAudioRuntime(std::unique_ptr<PortAudioApi> api,
                                   std::unique_ptr<platform::DeviceChangeProbe> probe,
                                   std::function<void()> quiet_backend)
    : api_(std::move(api)), probe_(std::move(probe)), quiet_backend_(std::move(quiet_backend)) {}

PortAudioRuntime::~PortAudioRuntime() {
    std::lock_guard lock(mutex_);
    if (initialized_) {
        try {
            api_->terminate();
        } catch (const std::exception&) {
            // The process is going away; nothing to report to.
        }
    }
}

std::shared_ptr<PortAudioRuntime> PortAudioRuntime::shared() {
    static const std::shared_ptr<PortAudioRuntime> runtime = std::make_shared<PortAudioRuntime>(
        create_portaudio_api(), platform::create_device_change_probe(),
        [] { platform::silence_audio_backend_messages(); });
    return runtime;
}

PortAudioRuntime::RefreshOutcome PortAudioRuntime::refresh(bool force) {
    std::lock_guard lock(mutex_);
    if (open_streams_.load() > 0) {
        return RefreshOutcome::stream_open;
    }
    const bool must = force || !refreshed_once_ || !initialized_;
    if (!must && probe_ && probe_->fingerprint() == last_fingerprint_) {
        return RefreshOutcome::unchanged;
    }
    refreshed_once_ = true;
    if (initialized_) {
        initialized_ = false;
        try {
            api_->terminate();
        } catch (const PortAudioError&) {
            // A failed terminate leaves nothing to undo; the initialisation below decides.
        }
    }
    _initialize_locked();
    return RefreshOutcome::reinitialized;
}

void PortAudioRuntime::_ensure_initialized() {
    if (!initialized_) {
        _initialize_locked();
    }
}

void PortAudioRuntime::_initialize_locked() {
    // The fingerprint is taken before the initialisation, so a device that appears while
    // PortAudio scans shows up as a change at the next refresh.
    std::string fingerprint = probe_ ? probe_->fingerprint() : std::string();
    if (quiet_backend_) {
        quiet_backend_();
    }
    supported_formats_.clear();
    api_->initialize();
    initialized_ = true;
    last_fingerprint_ = std::move(fingerprint);
    initialize_count_.fetch_add(1);
    if (quiet_backend_) {
        // Libraries loaded by the first initialisation can only be muted once they are loaded.
        quiet_backend_();
    }
}

void PortAudioRuntime::check_listed_input_format(int device, int channels, double sample_rate) {
    std::lock_guard lock(mutex_);
    _ensure_initialized();
    const auto format = std::make_tuple(device, channels, sample_rate);
    if (supported_formats_.contains(format)) {
        return;
    }
    api_->check_input_format(device, channels, sample_rate);
    supported_formats_.insert(format);
}

StreamSlot PortAudioRuntime::reserve_stream() {
    std::lock_guard lock(mutex_);
    open_streams_.fetch_add(1);
    return StreamSlot(shared_from_this());
}

void PortAudioRuntime::_release_slot() {
    std::lock_guard lock(mutex_);
    open_streams_.fetch_sub(1);
}

std::unique_ptr<RuntimeStream> PortAudioRuntime::open_input_stream(
    StreamSlot slot, const PaInputStreamParams& params, PaInputCallback callback) {
    std::unique_ptr<PaInputStream> stream;
    {
        std::lock_guard lock(mutex_);
        _ensure_initialized();
        stream = api_->open_input_stream(params, std::move(callback));
    }
    return std::make_unique<RuntimeStream>(shared_from_this(), std::move(stream), std::move(slot));
}

}  // namespace mirelo
