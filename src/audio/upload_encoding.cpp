#include "audio/upload_encoding.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "audio/ogg_opus_stream.h"
#include "base/logging.h"
#include "base/unicode.h"

namespace mirelo::upload {
namespace {

// Both encoders are told this rate and nothing here resamples, so samples at another rate would
// play back at the wrong speed. prepare_upload relies on the WAV header check to guarantee it.
constexpr int SAMPLE_RATE = 16000;
// Absent, the format follows the service address (see choose_upload_format).
constexpr const char* FORMAT_KEY = keys::upload_format.name;

// FLAC: the default compression level. Higher levels gain about 1 % on speech at several times
// the encoding time.
constexpr unsigned FLAC_COMPRESSION_LEVEL = 5;
// This is also the size of the stack array in feed_flac, 16 KiB of 32-bit values. A 60 s take of
// 960000 samples goes through in 235 chunks, the last one holding 1536 samples.
constexpr std::size_t FLAC_CHUNK_SAMPLES = 4096;

// Opus: the speech (VoIP) application, variable bit rate around 24 kbit/s, at the take's own
// 16 kHz (the header names the input rate, so nothing is resampled). The band stops at 8 kHz: a
// 16 kHz take holds nothing above it. The encoder works at its lowest complexity: on speech the
// default spent about three times the time for the same size and no measurable gain in fidelity.
constexpr opus_int32 OPUS_BITRATE = 24000;
constexpr opus_int32 OPUS_COMPLEXITY = 0;

// A function-local static is made on first use, so it does not depend on the order in which static
// objects of different source files are initialised.
const Logger& upload_log() {
    static const Logger log("upload_encoding");
    return log;
}

// Takes the bytes by value: the encoders move their buffer in, while prepare_upload passes a
// constant reference and so pays for one copy. WAV is handled after the switch, which gives every
// path a return value.
UploadBody body_of(wav::Bytes bytes, UploadFormat format) {
    switch (format) {
        case UploadFormat::flac:
            return {std::move(bytes), "recording.flac", "audio/flac", format};
        case UploadFormat::opus:
            return {std::move(bytes), "recording.ogg", "audio/ogg", format};
        case UploadFormat::wav:
            break;
    }
    return {std::move(bytes), "recording.wav", "audio/wav", UploadFormat::wav};
}

// ---- FLAC ----

// libFLAC writes the stream through callbacks; at the end it seeks back to the start to fill in
// the stream information (sample count, MD5 of the samples), so the sink is a seekable buffer.
struct SeekableBuffer {
    wav::Bytes bytes;
    // The write position is kept apart from bytes.size(), because after a seek back the next write
    // replaces existing bytes. It never exceeds bytes.size().
    std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t count, uint32_t, uint32_t, void* client) {
    auto& sink = *static_cast<SeekableBuffer*>(client);
    try {
        if (sink.position + count > sink.bytes.size()) {
            // Grown by a quarter at a time, not doubled: a long take's body is several MB, and a
            // doubling would hold up to three times that while the old bytes are copied over.
            if (sink.position + count > sink.bytes.capacity()) {
                sink.bytes.reserve(std::max(sink.position + count,
                                            sink.bytes.capacity() + sink.bytes.capacity() / 4));
            }
            sink.bytes.resize(sink.position + count);
        }
    } catch (...) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    std::memcpy(sink.bytes.data() + sink.position, buffer, count);
    sink.position += count;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                        void* client) {
    auto& sink = *static_cast<SeekableBuffer*>(client);
    // An offset equal to the size is valid and means appending. Refusing anything beyond it keeps
    // writes from leaving a gap of bytes the encoder never produced.
    if (offset > sink.bytes.size()) {
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    sink.position = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                        void* client) {
    *offset = static_cast<const SeekableBuffer*>(client)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct FlacEncoderDeleter {
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
using FlacEncoder = std::unique_ptr<FLAC__StreamEncoder, FlacEncoderDeleter>;

// The message includes the encoder's own state text, so the encoder must still exist when this is
// called. The text is copied into the exception, which outlives the encoder.
[[noreturn]] void flac_failed(const char* step, FLAC__StreamEncoder* encoder) {
    throw EncodingError(std::string("FLAC ") + step + ": " +
                        FLAC__stream_encoder_get_resolved_state_string(encoder));
}

void configure_flac(FLAC__StreamEncoder* encoder) {
    const bool ok = FLAC__stream_encoder_set_channels(encoder, 1) &&
                    FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
                    FLAC__stream_encoder_set_sample_rate(encoder, SAMPLE_RATE) &&
                    FLAC__stream_encoder_set_compression_level(encoder, FLAC_COMPRESSION_LEVEL);
    if (!ok) {
        flac_failed("settings refused", encoder);
    }
}

// The take's length is not known while it is recorded: at the finish libFLAC seeks back to the
// stream information and fills in the sample count and the MD5 of the samples.
class FlacUploadEncoder : public UploadEncoder {
  public:
    FlacUploadEncoder() : encoder_(FLAC__stream_encoder_new()) {
        if (!encoder_) {
            throw EncodingError("FLAC: no encoder could be made");
        }
        configure_flac(encoder_.get());
        if (FLAC__stream_encoder_init_stream(encoder_.get(), flac_write, flac_seek, flac_tell,
                                             nullptr,
                                             &sink_) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            flac_failed("start failed", encoder_.get());
        }
    }

    void feed(std::span<const std::int16_t> samples) override {
        std::array<FLAC__int32, FLAC_CHUNK_SAMPLES> chunk{};
        for (std::size_t done = 0; done < samples.size(); done += FLAC_CHUNK_SAMPLES) {
            const std::size_t count = std::min(FLAC_CHUNK_SAMPLES, samples.size() - done);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), count, chunk.begin());
            if (!FLAC__stream_encoder_process_interleaved(encoder_.get(), chunk.data(),
                                                          static_cast<uint32_t>(count))) {
                flac_failed("encoding failed", encoder_.get());
            }
        }
    }

    UploadBody finish() override {
        if (!FLAC__stream_encoder_finish(encoder_.get())) {
            flac_failed("finish failed", encoder_.get());
        }
        return body_of(std::move(sink_.bytes), UploadFormat::flac);
    }

  private:
    FlacEncoder encoder_;
    SeekableBuffer sink_;
};

// ---- Opus in Ogg ----

class OpusUploadEncoder : public UploadEncoder {
  public:
    OpusUploadEncoder() : stream_(OggOpusStream::Options{OPUS_BITRATE, OPUS_COMPLEXITY}) {}
    void feed(std::span<const std::int16_t> samples) override { stream_.feed(samples); }
    UploadBody finish() override { return body_of(stream_.finish(), UploadFormat::opus); }

  private:
    OggOpusStream stream_;
};

// The WAV's samples in memory; the header is written at the finish, when their number is known.
class WavUploadEncoder : public UploadEncoder {
  public:
    void feed(std::span<const std::int16_t> samples) override {
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    UploadBody finish() override { return body_of(wav::wav_16k_mono(samples_), UploadFormat::wav); }

  private:
    std::vector<std::int16_t> samples_;
};

// One replaced address is enough to give true, whichever service is in use. A value of nothing but
// whitespace counts as not replaced.
bool base_address_replaced(const SettingsSource& settings) {
    for (const auto& key : {keys::groq_base_url, keys::openai_base_url}) {
        if (!trim_whitespace_utf8(settings.value(key)).empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char* format_name(UploadFormat format) {
    switch (format) {
        case UploadFormat::flac:
            return "flac";
        case UploadFormat::opus:
            return "opus";
        case UploadFormat::wav:
            break;
    }
    return "wav";
}

std::optional<UploadFormat> parse_format(const std::string& value) {
    // Comparing against format_name keeps the accepted spellings and the printed ones the same.
    // The match is exact, so "FLAC" names no format.
    for (const UploadFormat format : {UploadFormat::wav, UploadFormat::flac, UploadFormat::opus}) {
        if (value == format_name(format)) {
            return format;
        }
    }
    return std::nullopt;
}

UploadFormat choose_upload_format(const SettingsSource& settings) {
    // A self-hosted server behind a replaced base address may understand nothing but WAV.
    const UploadFormat fallback =
        base_address_replaced(settings) ? UploadFormat::wav : UploadFormat::flac;
    // The default is passed as text and parsed back like a written value, so an absent setting
    // takes the normal path and logs no warning.
    const std::string value = settings.get_string(FORMAT_KEY, format_name(fallback));
    if (const auto format = parse_format(value)) {
        return *format;
    }
    upload_log().warning("Setting %s is not wav, flac or opus (found '%s'); using its default (%s)",
                         FORMAT_KEY, value.c_str(), format_name(fallback));
    return fallback;
}

UploadBody encode_wav(std::span<const std::int16_t> samples) {
    return body_of(wav::wav_16k_mono(samples), UploadFormat::wav);
}

std::unique_ptr<UploadEncoder> make_upload_encoder(UploadFormat format) {
    switch (format) {
        case UploadFormat::flac:
            return std::make_unique<FlacUploadEncoder>();
        case UploadFormat::opus:
            return std::make_unique<OpusUploadEncoder>();
        case UploadFormat::wav:
            break;
    }
    return std::make_unique<WavUploadEncoder>();
}

UploadBody encode_flac(std::span<const std::int16_t> samples) {
    FlacUploadEncoder encoder;
    encoder.feed(samples);
    return encoder.finish();
}

UploadBody encode_opus(std::span<const std::int16_t> samples) {
    OpusUploadEncoder encoder;
    encoder.feed(samples);
    return encoder.finish();
}

UploadBody prepare_upload(std::span<const std::int16_t> samples, UploadFormat format) {
    if (format != UploadFormat::wav) {
        try {
            return format == UploadFormat::flac ? encode_flac(samples) : encode_opus(samples);
        } catch (const std::exception& failure) {
            upload_log().warning("Encoding the upload as %s failed, sending WAV: %s",
                                 format_name(format), failure.what());
        }
    }
    return encode_wav(samples);
}

UploadBody prepare_upload(const wav::Bytes& wav_file, UploadFormat format) {
    if (format != UploadFormat::wav) {
        try {
            const auto samples = wav::samples_of_16k_mono(wav_file);
            if (!samples) {
                // Thrown inside the try block so that a take with an unexpected header takes the
                // same route as a failed encoder: a warning, then the bytes as they are.
                throw EncodingError("the take is not a 16 kHz mono WAV file");
            }
            return format == UploadFormat::flac ? encode_flac(*samples) : encode_opus(*samples);
        } catch (const std::exception& failure) {
            upload_log().warning("Encoding the upload as %s failed, sending WAV: %s",
                                 format_name(format), failure.what());
        }
    }
    // Reached for a WAV request, which skips the header check, and after any failure caught above.
    // The input was only read until now, so it goes out unchanged.
    return body_of(wav_file, UploadFormat::wav);
}

}  // namespace mirelo::upload
