/*
 * Puts the PortAudio C library behind C++ interfaces: error codes become PortAudioError
 * exceptions, and unknown or absent devices become empty optionals. Opening a stream picks and
 * checks a device, then creates an object that registers itself as the library's user data. From
 * then on PortAudio calls a static function on its audio thread, which finds that object again and
 * hands the samples to the caller's callback. The library must be initialised before devices are
 * queried or streams opened.
 */
#include "audio/portaudio_api.h"

#include <portaudio.h>

#include <utility>
#include <vector>

namespace mirelo {
namespace {

[[noreturn]] void raise_error(PaError code) {
    throw PortAudioError(static_cast<int>(code), Pa_GetErrorText(code));
}

// PortAudio's errors are negative. Zero and positive values pass, so results that double as counts
// can be checked here too.
void check(PaError code) {
    if (code < 0) {
        raise_error(code);
    }
}

// Shared by the format query and the opening of a stream, so both ask the device for the same
// sample format and latency.
PaStreamParameters input_parameters(int device, int channels) {
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = channels;
    // Must match the cast to std::int16_t in trampoline.
    params.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    // An unknown index has no info; the latency then falls back to 0.0 and no error is raised
    // here.
    params.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.0;
    params.hostApiSpecificStreamInfo = nullptr;
    return params;
}

// Owns the PortAudio stream and the callback it calls; the C callback reaches the std::function
// through the user-data pointer, which stays valid until the stream is closed.
class RealInputStream : public PaInputStream {
  public:
    RealInputStream(int device, PaInputCallback callback)
        : device_(device), callback_(std::move(callback)) {}
    ~RealInputStream() override { close(); }

    void open(const PaInputStreamParams& params) {
        // Set before the stream exists, because the audio thread reads it in trampoline.
        channels_ = params.channels;
        const PaStreamParameters input = input_parameters(device_, params.channels);
        check(Pa_OpenStream(&stream_, &input, nullptr, params.sample_rate, params.frames_per_buffer,
                            paNoFlag, &RealInputStream::trampoline, this));
    }

    // Needs a stream that open() has made and close() has not yet released.
    void start() override { check(Pa_StartStream(stream_)); }

    // WORKAROUND: Pa_StopStream waits until the device hands over the buffers it holds, and a
    // stalled device (a suspended sound server source) holds them for as long as it stalls:
    // the stop, the next take and the program's end all waited with it. An input stream has
    // nothing worth waiting for, so it is aborted, which ends its thread at once.
    void stop() override {
        if (stream_ != nullptr) {
            check(Pa_AbortStream(stream_));
        }
    }

    void close() override {
        if (stream_ == nullptr) {
            return;
        }
        // The member is emptied before the library call, so a close that throws is not repeated on
        // the same pointer by a later close() or the destructor.
        PaStream* stream = std::exchange(stream_, nullptr);
        check(Pa_CloseStream(stream));
    }

    std::optional<int> device() const override { return device_; }

  private:
    // Static because a C function pointer carries no object. It runs on PortAudio's audio thread,
    // so the callback should return quickly and must not let an exception out into the C code.
    static int trampoline(const void* input, void*, unsigned long frames,
                          const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags status,
                          void* user) {
        auto* self = static_cast<RealInputStream*>(user);
        // A block without input data is skipped, so the callback does not get a null pointer.
        if (input != nullptr) {
            self->callback_(static_cast<const std::int16_t*>(input), frames, self->channels_,
                            status);
        }
        // The callback has no way to end the stream; that is left to stop() and close().
        return paContinue;
    }

    int device_;
    int channels_ = 1;
    PaInputCallback callback_;
    PaStream* stream_ = nullptr;
};

class RealPortAudioApi : public PortAudioApi {
  public:
    // PortAudio counts initialisations, so each successful call needs its own terminate().
    void initialize() override { check(Pa_Initialize()); }
    void terminate() override { check(Pa_Terminate()); }

    int device_count() override {
        const PaDeviceIndex count = Pa_GetDeviceCount();
        // A negative count is an error code, for instance when the library is not initialised.
        check(count);
        return count;
    }

    // Copies the fields, the name included, so the description stays valid after PortAudio frees
    // its device table.
    std::optional<PaDeviceDescription> device_info(int index) override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr) {
            return std::nullopt;
        }
        PaDeviceDescription description;
        description.name = info->name != nullptr ? std::string(info->name) : std::string();
        description.hostapi = info->hostApi;
        description.max_input_channels = info->maxInputChannels;
        description.default_sample_rate = info->defaultSampleRate;
        description.default_low_input_latency = info->defaultLowInputLatency;
        return description;
    }

    int host_api_count() override {
        const PaHostApiIndex count = Pa_GetHostApiCount();
        check(count);
        return count;
    }

    std::optional<PaHostApiDescription> host_api_info(int index) override {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
        if (info == nullptr) {
            return std::nullopt;
        }
        return PaHostApiDescription{info->name != nullptr ? info->name : ""};
    }

    std::optional<int> default_input_device() override {
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        // paNoDevice is negative as well, but here it means that no device exists, so it is tested
        // directly and not passed to check().
        if (device == paNoDevice) {
            return std::nullopt;
        }
        return device;
    }

    void check_input_format(int device, int channels, double sample_rate) override {
        // With three devices, 0 to 2 pass. If the count itself is a negative error code, every
        // index is refused.
        if (device < 0 || device >= Pa_GetDeviceCount()) {
            raise_error(paInvalidDevice);
        }
        const PaStreamParameters input = input_parameters(device, channels);
        check(Pa_IsFormatSupported(&input, nullptr, sample_rate));
    }

    std::unique_ptr<PaInputStream> open_input_stream(const PaInputStreamParams& params,
                                                     PaInputCallback callback) override {
        int device = 0;
        // An explicit index and the default device both go through the range test below; only a
        // missing default is reported as unavailable.
        if (params.device) {
            device = *params.device;
        } else {
            const PaDeviceIndex fallback = Pa_GetDefaultInputDevice();
            if (fallback == paNoDevice) {
                raise_error(paDeviceUnavailable);
            }
            device = fallback;
        }
        if (device < 0 || device >= Pa_GetDeviceCount()) {
            raise_error(paInvalidDevice);
        }
        // The object is made on the heap before it is opened, because its address becomes the user
        // data and must not change. If opening throws, the unique_ptr destroys it.
        auto stream = std::make_unique<RealInputStream>(device, std::move(callback));
        stream->open(params);
        return stream;
    }
};

}  // namespace

// Creating the object does not touch PortAudio yet; the caller still has to call initialize().
std::unique_ptr<PortAudioApi> create_portaudio_api() {
    return std::make_unique<RealPortAudioApi>();
}

std::string describe_stream_status(PaStatusFlags status) {
    // The order of this table, not of the bits, sets the order of the names in the text.
    static const std::pair<PaStatusFlags, const char*> kFlags[] = {
        {paInputUnderflow, "input underflow"},   {paInputOverflow, "input overflow"},
        {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
        {paPrimingOutput, "priming output"},
    };
    std::string text;
    for (const auto& [flag, name] : kFlags) {
        if ((status & flag) != 0) {
            if (!text.empty()) {
                text += ", ";
            }
            text += name;
        }
    }
    // A status without any listed flag is given as its number, so 0 yields "0". Unlisted bits
    // beside a listed one are left out.
    return text.empty() ? std::to_string(status) : text;
}

}  // namespace mirelo
