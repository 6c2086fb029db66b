/*
 * Turns compressed audio held in memory back into samples and stream facts that a test can
 * compare. FLAC runs through libFLAC's callbacks, which share one FlacSource through the client
 * pointer: the read callback feeds it bytes, the others collect samples, stream information and
 * errors. Ogg pages are parsed by hand to expose their headers and packet boundaries, while Opus
 * samples come from libopusfile. A failure gives an empty optional; the two decoders also write a
 * reason to the error string, which they leave alone on success.
 */
#include "support/upload_decoding.h"

#include <FLAC/stream_decoder.h>
#include <opusfile.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace mirelo::testing {
namespace {

// Reaches each callback as the client pointer. The span does not own the bytes, so the caller's
// buffer has to stay alive until decoding ends.
struct FlacSource {
    std::span<const std::uint8_t> file;
    std::size_t position = 0;
    DecodedFlac decoded;
    std::string error;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* client) {
    auto& source = *static_cast<FlacSource*>(client);
    // Cannot wrap: position advances only by the clamped count below, so it never passes the
    // file's size.
    const std::size_t left = source.file.size() - source.position;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *bytes = std::min(*bytes, left);
    // On entry *bytes is the buffer's capacity, on return the count delivered. With 100 bytes left
    // and room for 8192, it has just become 100.
    std::memcpy(buffer, source.file.data() + source.position, *bytes);
    source.position += *bytes;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* client) {
    // Takes the first channel alone and narrows it to 16 bits, so the samples are exact for
    // streams of up to 16 bits per sample.
    auto& samples = static_cast<FlacSource*>(client)->decoded.samples;
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        samples.push_back(static_cast<std::int16_t>(channels[0][i]));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        return;
    }
    // total_samples is what the header claims; samples.size() is what was decoded. Keeping both
    // lets a test compare them.
    auto& decoded = static_cast<FlacSource*>(client)->decoded;
    decoded.sample_rate = metadata->data.stream_info.sample_rate;
    decoded.channels = metadata->data.stream_info.channels;
    decoded.bits_per_sample = metadata->data.stream_info.bits_per_sample;
    decoded.total_samples = metadata->data.stream_info.total_samples;
}

// libFLAC can resynchronise after an error and carry on, so the text kept here is what makes
// decode_flac fail in that case. A later error replaces an earlier one.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    static_cast<FlacSource*>(client)->error = FLAC__StreamDecoderErrorStatusString[status];
}

// Reads little-endian whatever the host's order: bytes 01 02 00 00 give 0x0201, or 513. Widening
// before the shift keeps a high top byte out of int's sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<DecodedFlac> decode_flac(std::span<const std::uint8_t> file, std::string* error) {
    std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> decoder(
        FLAC__stream_decoder_new(), &FLAC__stream_decoder_delete);
    FlacSource source{file};
    // The MD5 check compares the decoded samples with the signature the encoder stored.
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    // The null arguments are the optional seek, tell, length and end-of-file callbacks; the file
    // is read once from front to back.
    if (FLAC__stream_decoder_init_stream(decoder.get(), flac_read, nullptr, nullptr, nullptr,
                                         nullptr, flac_write, flac_metadata, flac_error,
                                         &source) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        *error = "init failed";
        return std::nullopt;
    }
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    // The MD5 result is known only here, so finish has to run before success is judged, and it
    // runs after a failed decode too.
    const bool md5_ok = FLAC__stream_decoder_finish(decoder.get());
    if (!decoded || !source.error.empty() || !md5_ok) {
        *error =
            source.error.empty() ? (md5_ok ? "decoding failed" : "MD5 mismatch") : source.error;
        return std::nullopt;
    }
    return std::move(source.decoded);
}

std::optional<std::vector<OggPage>> read_ogg_pages(std::span<const std::uint8_t> file) {
    std::vector<OggPage> pages;
    // Lives outside the page loop so that a packet spanning pages is joined and listed on the page
    // where it ends.
    std::vector<std::uint8_t> pending;  // a packet continued from the previous page
    std::size_t at = 0;
    while (at < file.size()) {
        // 27 bytes is the fixed part of a page header. The size test comes first, so the signature
        // and version bytes are read only when present.
        if (file.size() - at < 27 || std::memcmp(file.data() + at, "OggS", 4) != 0 ||
            file[at + 4] != 0) {
            return std::nullopt;
        }
        const std::uint8_t* header = file.data() + at;
        OggPage page;
        page.header_type = header[5];
        // Low half at byte 6, high half at byte 10. Eight 0xFF bytes become -1, Ogg's mark for a
        // page on which no packet ends.
        page.granule_position = static_cast<std::int64_t>(
            le32(header + 6) | static_cast<std::uint64_t>(le32(header + 10)) << 32);
        page.serial = le32(header + 14);
        page.sequence = le32(header + 18);
        const std::size_t segments = header[26];
        if (file.size() - at < 27 + segments) {
            return std::nullopt;
        }
        std::size_t body = at + 27 + segments;
        for (std::size_t s = 0; s < segments; ++s) {
            const std::size_t lacing = header[27 + s];
            if (body + lacing > file.size()) {
                return std::nullopt;
            }
            pending.insert(pending.end(), file.begin() + static_cast<std::ptrdiff_t>(body),
                           file.begin() + static_cast<std::ptrdiff_t>(body + lacing));
            body += lacing;
            // A lacing value below 255 ends a packet: 600 bytes are stored as 255, 255, 90, and
            // 510 bytes as 255, 255, 0. A final 255 leaves the packet open for the next page.
            if (lacing < 255) {
                page.packets.push_back(std::move(pending));
                pending.clear();
            }
        }
        pages.push_back(std::move(page));
        at = body;
    }
    // Empty input arrives here with no pages, which differs from the empty optional for a broken
    // layout.
    return pages;
}

std::optional<DecodedOpus> decode_ogg_opus(std::span<const std::uint8_t> file, std::string* error) {
    int code = 0;
    std::unique_ptr<OggOpusFile, decltype(&op_free)> opus(
        op_open_memory(file.data(), file.size(), &code), &op_free);
    if (!opus) {
        *error = "op_open_memory failed: " + std::to_string(code);
        return std::nullopt;
    }
    DecodedOpus decoded;
    // With -1 libopusfile answers for the current link in the first two calls and for the whole
    // stream in the total.
    decoded.channels = op_channel_count(opus.get(), -1);
    decoded.input_sample_rate = op_head(opus.get(), -1)->input_sample_rate;
    decoded.pcm_total = op_pcm_total(opus.get(), -1);
    // 5760 values hold 120 ms of mono at 48 kHz, the longest Opus packet.
    std::vector<opus_int16> buffer(5760);
    for (;;) {
        const int read =
            op_read(opus.get(), buffer.data(), static_cast<int>(buffer.size()), nullptr);
        // A gap in the data is reported as a negative code as well, so a damaged stream fails
        // instead of returning shortened audio.
        if (read < 0) {
            *error = "op_read failed: " + std::to_string(read);
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        decoded.samples.insert(decoded.samples.end(), buffer.begin(), buffer.begin() + read);
    }
    return decoded;
}

}  // namespace mirelo::testing
