#include "audio/upload_encoding.h"

#include <FLAC/stream_encoder.h>
#include <opusenc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "base/unicode.h"

namespace mirelo::upload {
namespace {

constexpr int SAMPLE_RATE = 16000;
// Absent, the format follows the service address (see choose_upload_format).
constexpr const char* FORMAT_KEY = keys::upload_format.name;

// FLAC: the default compression level. Higher levels gain about 1 % on speech at several times
// the encoding time.
constexpr unsigned FLAC_COMPRESSION_LEVEL = 5;
constexpr std::size_t FLAC_CHUNK_SAMPLES = 4096;

// Opus: the speech (VoIP) application, variable bit rate around 24 kbit/s, no padding reserved
// for comments the upload never gets. The band stops at 8 kHz: a 16 kHz take holds nothing above
// it, and the wider modes spent bits and time on that silence. The encoding runs between the
// release and the upload, so the encoder works at its lowest complexity: on a 60 s take that is
// about a third of the default's time (about 0.45 s instead of 1.3 s here) for the same size and
// no measurable loss of fidelity on speech.
constexpr opus_int32 OPUS_BITRATE = 24000;
constexpr opus_int32 OPUS_COMPLEXITY = 0;
constexpr std::size_t OPUS_CHUNK_SAMPLES = 16000;  // the encoder counts samples in an int

const Logger& upload_log() {
    static const Logger log("upload_encoding");
    return log;
}

// ---- FLAC ----

// libFLAC writes the stream through callbacks; at the end it seeks back to the start to fill in
// the stream information (sample count, MD5 of the samples), so the sink is a seekable buffer.
struct SeekableBuffer {
    wav::Bytes bytes;
    std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t count, uint32_t, uint32_t, void* client) {
    auto& sink = *static_cast<SeekableBuffer*>(client);
    try {
        if (sink.position + count > sink.bytes.size()) {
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

[[noreturn]] void flac_failed(const char* step, FLAC__StreamEncoder* encoder) {
    throw EncodingError(std::string("FLAC ") + step + ": " +
                        FLAC__stream_encoder_get_resolved_state_string(encoder));
}

void configure_flac(FLAC__StreamEncoder* encoder, std::size_t samples) {
    const bool ok = FLAC__stream_encoder_set_channels(encoder, 1) &&
                    FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
                    FLAC__stream_encoder_set_sample_rate(encoder, SAMPLE_RATE) &&
                    FLAC__stream_encoder_set_compression_level(encoder, FLAC_COMPRESSION_LEVEL) &&
                    FLAC__stream_encoder_set_total_samples_estimate(encoder, samples);
    if (!ok) {
        flac_failed("settings refused", encoder);
    }
}

void feed_flac(FLAC__StreamEncoder* encoder, std::span<const std::int16_t> samples) {
    std::array<FLAC__int32, FLAC_CHUNK_SAMPLES> chunk{};
    for (std::size_t done = 0; done < samples.size(); done += FLAC_CHUNK_SAMPLES) {
        const std::size_t count = std::min(FLAC_CHUNK_SAMPLES, samples.size() - done);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), count, chunk.begin());
        if (!FLAC__stream_encoder_process_interleaved(encoder, chunk.data(),
                                                      static_cast<uint32_t>(count))) {
            flac_failed("encoding failed", encoder);
        }
    }
}

// ---- Opus in Ogg ----

int ogg_append(void* user, const unsigned char* data, opus_int32 length) {
    try {
        auto& out = *static_cast<wav::Bytes*>(user);
        out.insert(out.end(), data, data + length);
        return 0;
    } catch (...) {
        return 1;
    }
}

int ogg_close(void*) {
    return 0;
}

struct CommentsDeleter {
    void operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }
};
struct OpusEncoderDeleter {
    void operator()(OggOpusEnc* encoder) const { ope_encoder_destroy(encoder); }
};

void opus_check(int result, const char* step) {
    if (result != OPE_OK) {
        throw EncodingError(std::string("Opus ") + step + ": " + ope_strerror(result));
    }
}

void configure_opus(OggOpusEnc* encoder) {
    opus_check(ope_encoder_ctl(encoder, OPUS_SET_APPLICATION(OPUS_APPLICATION_VOIP)),
               "application refused");
    opus_check(ope_encoder_ctl(encoder, OPUS_SET_BITRATE(OPUS_BITRATE)), "bit rate refused");
    opus_check(ope_encoder_ctl(encoder, OPUS_SET_VBR(1)), "VBR refused");
    opus_check(ope_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND)),
               "bandwidth refused");
    opus_check(ope_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(OPUS_COMPLEXITY)),
               "complexity refused");
    opus_check(ope_encoder_ctl(encoder, OPE_SET_COMMENT_PADDING(0)), "padding refused");
}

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

UploadBody encode_flac(std::span<const std::int16_t> samples) {
    const FlacEncoder encoder(FLAC__stream_encoder_new());
    if (!encoder) {
        throw EncodingError("FLAC: no encoder could be made");
    }
    configure_flac(encoder.get(), samples.size());
    SeekableBuffer sink;
    // About half the WAV's size for speech; reserving it saves most of the regrowth.
    sink.bytes.reserve(samples.size() + 1024);
    if (FLAC__stream_encoder_init_stream(encoder.get(), flac_write, flac_seek, flac_tell, nullptr,
                                         &sink) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        flac_failed("start failed", encoder.get());
    }
    feed_flac(encoder.get(), samples);
    if (!FLAC__stream_encoder_finish(encoder.get())) {
        flac_failed("finish failed", encoder.get());
    }
    return body_of(std::move(sink.bytes), UploadFormat::flac);
}

UploadBody encode_opus(std::span<const std::int16_t> samples) {
    const std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
    if (!comments) {
        throw EncodingError("Opus: no comment block could be made");
    }
    wav::Bytes out;
    out.reserve(samples.size() / 8 + 1024);
    OpusEncCallbacks callbacks{ogg_append, ogg_close};
    int error = OPE_OK;
    const std::unique_ptr<OggOpusEnc, OpusEncoderDeleter> encoder(
        ope_encoder_create_callbacks(&callbacks, &out, comments.get(), SAMPLE_RATE, 1, 0, &error));
    if (!encoder) {
        opus_check(error == OPE_OK ? OPE_INTERNAL_ERROR : error, "no encoder could be made");
    }
    configure_opus(encoder.get());
    for (std::size_t done = 0; done < samples.size(); done += OPUS_CHUNK_SAMPLES) {
        const std::size_t count = std::min(OPUS_CHUNK_SAMPLES, samples.size() - done);
        opus_check(ope_encoder_write(encoder.get(), samples.data() + done, static_cast<int>(count)),
                   "encoding failed");
    }
    opus_check(ope_encoder_drain(encoder.get()), "finish failed");
    return body_of(std::move(out), UploadFormat::opus);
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
                throw EncodingError("the take is not a 16 kHz mono WAV file");
            }
            return format == UploadFormat::flac ? encode_flac(*samples) : encode_opus(*samples);
        } catch (const std::exception& failure) {
            upload_log().warning("Encoding the upload as %s failed, sending WAV: %s",
                                 format_name(format), failure.what());
        }
    }
    return body_of(wav_file, UploadFormat::wav);
}

}  // namespace mirelo::upload
