#pragma once
// The thin seam over the PortAudio calls that the device catalogue and the recorder use. The real
// implementation forwards to PortAudio; tests put a scripted device table behind it
// (tests/support/fake_portaudio.h). Nothing here is thread-safe on its own: PortAudioRuntime
// serialises every call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace mirelo {

// A PortAudio error: the library's code and its text.
class PortAudioError : public std::runtime_error {
  public:
    PortAudioError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// What PortAudio tells about one device. A field PortAudio leaves out stays empty.
struct PaDeviceDescription {
    std::optional<std::string> name;
    std::optional<int> hostapi;
    std::optional<int> max_input_channels;
    std::optional<double> default_sample_rate;
    double default_low_input_latency = 0.0;
};

struct PaHostApiDescription {
    std::string name;
};

// The status flags PortAudio hands to a callback (paInputUnderflow ... paPrimingOutput).
using PaStatusFlags = unsigned long;

// Called on PortAudio's audio thread with `frames` interleaved frames of `channels` samples.
using PaInputCallback = std::function<void(const std::int16_t* samples, unsigned long frames,
                                           int channels, PaStatusFlags status)>;

struct PaInputStreamParams {
    std::optional<int> device;  // empty: PortAudio's default input device
    double sample_rate = 16000.0;
    int channels = 1;
    unsigned long frames_per_buffer = 1024;
};

// One open callback input stream, 16-bit signed samples.
class PaInputStream {
  public:
    virtual ~PaInputStream() = default;
    // Starts delivering blocks to the callback.
    virtual void start() = 0;
    // Stops delivery at once (blocks the device still holds are dropped); returns once the
    // callback has finished its last block.
    virtual void stop() = 0;
    // Releases the stream; stops it first when it still runs.
    virtual void close() = 0;
    // The device index the stream was opened on.
    virtual std::optional<int> device() const = 0;
};

class PortAudioApi {
  public:
    virtual ~PortAudioApi() = default;
    // Pa_Initialize.
    virtual void initialize() = 0;
    // Pa_Terminate; closes every stream PortAudio still has open.
    virtual void terminate() = 0;
    // Pa_GetDeviceCount; throws when PortAudio reports an error.
    virtual int device_count() = 0;
    // Pa_GetDeviceInfo; empty for an index PortAudio does not know.
    virtual std::optional<PaDeviceDescription> device_info(int index) = 0;
    // Pa_GetHostApiCount.
    virtual int host_api_count() = 0;
    // Pa_GetHostApiInfo; empty for an unknown index.
    virtual std::optional<PaHostApiDescription> host_api_info(int index) = 0;
    // Pa_GetDefaultInputDevice; empty when there is none.
    virtual std::optional<int> default_input_device() = 0;
    // Pa_IsFormatSupported for 16-bit input; throws PortAudioError with the reason when the
    // configuration is not supported.
    virtual void check_input_format(int device, int channels, double sample_rate) = 0;
    // Pa_OpenStream for 16-bit input with the device's default low input latency.
    virtual std::unique_ptr<PaInputStream> open_input_stream(const PaInputStreamParams& params,
                                                             PaInputCallback callback) = 0;
};

// The implementation over the PortAudio library.
std::unique_ptr<PortAudioApi> create_portaudio_api();

// "input overflow, input underflow" for the flags set in `status`.
std::string describe_stream_status(PaStatusFlags status);

}  // namespace mirelo
