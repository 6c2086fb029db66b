#pragma once
// PortAudioRuntime: the one owner of PortAudio's lifetime in the process.
//
// Why it exists: PortAudio is process-global. Re-initialising it (to see plugged or removed
// devices) invalidates every open stream, and several AudioCapture objects (the dictation
// recorder, the settings window's microphone test, temporary listing objects) use it from the
// GUI thread, the keyboard hook's thread and worker threads. This class initialises PortAudio
// once, runs every PortAudio call under one lock, counts the streams of every AudioCapture, and
// re-initialises only while none is open (or being prepared). A device probe's fingerprint keeps
// idle polls from re-initialising when nothing changed, since each re-initialisation costs tens
// of milliseconds and leaks memory inside the sound plugins.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "audio/portaudio_api.h"
#include "platform/device_change_probe.h"

namespace mirelo {

class PortAudioRuntime;

// Counts as one open stream for as long as it lives: re-initialisation waits until it is gone.
// Taken before a recording resolves its device, so indices cannot change under it.
class StreamSlot {
  public:
    StreamSlot() = default;
    explicit StreamSlot(std::shared_ptr<PortAudioRuntime> runtime);
    StreamSlot(StreamSlot&& other) noexcept;
    StreamSlot& operator=(StreamSlot&& other) noexcept;
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;
    ~StreamSlot();

    bool held() const { return runtime_ != nullptr; }
    void release();

  private:
    std::shared_ptr<PortAudioRuntime> runtime_;
};

// An open input stream; its close runs under the runtime's lock. Destroying it closes it (errors
// ignored) and frees its slot.
class RuntimeStream {
  public:
    RuntimeStream(std::shared_ptr<PortAudioRuntime> runtime, std::unique_ptr<PaInputStream> stream,
                  StreamSlot slot);
    ~RuntimeStream();
    RuntimeStream(const RuntimeStream&) = delete;
    RuntimeStream& operator=(const RuntimeStream&) = delete;

    // Starts delivering blocks; throws PortAudioError.
    void start();
    // Stops delivering blocks; throws PortAudioError.
    void stop();
    // Closes the stream and frees its slot; throws PortAudioError (the slot is freed anyway).
    void close();
    // The device index the stream was opened on.
    std::optional<int> device() const;

  private:
    std::shared_ptr<PortAudioRuntime> runtime_;
    std::mutex stream_mutex_;
    std::unique_ptr<PaInputStream> stream_;
    std::optional<int> device_;
    StreamSlot slot_;
};

class PortAudioRuntime : public std::enable_shared_from_this<PortAudioRuntime> {
  public:
    enum class RefreshOutcome { reinitialized, unchanged, stream_open };

    // `quiet_backend` runs around every initialisation (it mutes the sound system's own
    // diagnostics); it may be empty.
    PortAudioRuntime(std::unique_ptr<PortAudioApi> api,
                     std::unique_ptr<platform::DeviceChangeProbe> probe,
                     std::function<void()> quiet_backend = {});
    ~PortAudioRuntime();
    PortAudioRuntime(const PortAudioRuntime&) = delete;
    PortAudioRuntime& operator=(const PortAudioRuntime&) = delete;

    // The process-wide runtime over the real PortAudio and this platform's device probe.
    static std::shared_ptr<PortAudioRuntime> shared();

    // Re-initialises PortAudio so its device table is rebuilt: always when `force`, at the first
    // refresh of the process and after a failed initialisation, otherwise only when the device
    // fingerprint changed since the last initialisation. Never while a stream is open. Throws
    // PortAudioError when the initialisation fails.
    RefreshOutcome refresh(bool force);

    // Runs fn(api) under the lock, initialising PortAudio first when needed.
    template <typename Fn>
    decltype(auto) with_api(Fn&& fn) {
        std::lock_guard lock(mutex_);
        _ensure_initialized();
        return fn(*api_);
    }

    // The format query for a device listing. A configuration found supported is remembered
    // until the next initialisation, so polls over an unchanged device table open nothing;
    // a rejection is asked again every time (a busy device may become free).
    void check_listed_input_format(int device, int channels, double sample_rate);

    // Blocks re-initialisation until the slot is released or handed to a stream.
    StreamSlot reserve_stream();
    // Opens a 16-bit input stream that keeps `slot` until it is closed.
    std::unique_ptr<RuntimeStream> open_input_stream(StreamSlot slot,
                                                     const PaInputStreamParams& params,
                                                     PaInputCallback callback);

    // Streams open or reserved, in every AudioCapture of the process.
    int open_streams() const { return open_streams_.load(); }
    // Completed initialisations (the first one included).
    int initialize_count() const { return initialize_count_.load(); }

  private:
    friend class StreamSlot;
    friend class RuntimeStream;

    void _ensure_initialized();
    void _initialize_locked();
    void _release_slot();

    std::unique_ptr<PortAudioApi> api_;
    std::unique_ptr<platform::DeviceChangeProbe> probe_;
    std::function<void()> quiet_backend_;
    std::mutex mutex_;
    bool initialized_ = false;
    bool refreshed_once_ = false;
    std::string last_fingerprint_;
    std::set<std::tuple<int, int, double>> supported_formats_;
    std::atomic<int> open_streams_{0};
    std::atomic<int> initialize_count_{0};
};

}  // namespace mirelo
