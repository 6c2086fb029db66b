// The compressed uploads as the Windows build makes them, with the cross-built libFLAC, libopus
// and libopusenc: the FLAC file gives back exactly the recorded samples, and the Opus file is an
// Ogg Opus stream of one 16 kHz mono voice that covers the whole take.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/upload_encoding.h"

namespace mirelo::testing {
namespace {

constexpr int RATE = 16000;

// Two seconds of a voice-like signal: a falling tone with some hiss.
std::vector<std::int16_t> take() {
    std::vector<std::int16_t> samples(2 * RATE);
    // The fixed seed makes every call return the same samples, so a failure can be repeated.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Unsigned overflow wraps modulo 2^32, which this generator relies on.
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / RATE;
        // The phase is (300 - 60t)t, so the momentary frequency is its derivative, 300 - 120t: 300
        // Hz at the start and 60 Hz after two seconds.
        const double tone = 8000.0 * std::sin(2.0 * 3.14159265358979 * (300.0 - 60.0 * t) * t);
        // The shift keeps the top ten bits, 0 to 1023, and the subtraction centres them on -512 to
        // 511. With the tone's 8000 the sum stays within about 8512, far inside 16 bits.
        samples[i] = static_cast<std::int16_t>(tone + static_cast<double>(noise >> 22) - 512.0);
    }
    return samples;
}

// The state that the decoder callbacks share through their data pointer. The file is borrowed and
// has to outlive the decoding.
struct FlacReading {
    const std::vector<std::uint8_t>* file = nullptr;
    std::size_t offset = 0;
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<std::int16_t> samples;
};

// On entry *bytes is the room in the buffer, on return the number of bytes delivered. Capping it
// at what is left keeps offset from passing the end of the file.
FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                         size_t* bytes, void* data) {
    auto& reading = *static_cast<FlacReading*>(data);
    const std::size_t left = reading.file->size() - reading.offset;
    *bytes = std::min(*bytes, left);
    if (*bytes == 0) {
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::memcpy(buffer, reading.file->data() + reading.offset, *bytes);
    reading.offset += *bytes;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Called once per decoded frame, where blocksize counts the samples of one channel. Only channel 0
// is kept, so the caller has to check that the file is mono.
FLAC__StreamDecoderWriteStatus write_samples(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const channels[], void* data) {
    auto& reading = *static_cast<FlacReading*>(data);
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        reading.samples.push_back(static_cast<std::int16_t>(channels[0][i]));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void read_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto& reading = *static_cast<FlacReading*>(data);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        reading.rate = metadata->data.stream_info.sample_rate;
        reading.channels = metadata->data.stream_info.channels;
    }
}

// Records a failure without stopping, so the decoder goes on and the later comparisons still run.
void decoding_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void*) {
    ADD_FAILURE() << "FLAC decoding error " << FLAC__StreamDecoderErrorStatusString[status];
}

FlacReading decode_flac(const std::vector<std::uint8_t>& file) {
    FlacReading reading;
    reading.file = &file;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    // The four null callbacks are seek, tell, length and end-of-file. They are optional, and the
    // file is read once from front to back.
    EXPECT_EQ(
        FLAC__stream_decoder_init_stream(decoder, read_bytes, nullptr, nullptr, nullptr, nullptr,
                                         write_samples, read_metadata, decoding_error, &reading),
        FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(decoder));
    FLAC__stream_decoder_delete(decoder);
    return reading;
}

TEST(UploadEncodingOnWindows, TheFlacFileHoldsExactlyTheRecordedSamples) {
    const std::vector<std::int16_t> samples = take();
    const upload::UploadBody body = upload::encode_flac(samples);
    ASSERT_GE(body.bytes.size(), 4u);
    EXPECT_EQ(std::memcmp(body.bytes.data(), "fLaC", 4), 0);
    // Must be smaller than the raw samples: 32000 samples of two bytes are 64000 bytes.
    EXPECT_LT(body.bytes.size(), samples.size() * 2);

    const FlacReading reading = decode_flac(body.bytes);
    EXPECT_EQ(reading.rate, 16000u);
    EXPECT_EQ(reading.channels, 1u);
    EXPECT_EQ(reading.samples, samples);
}

// The little-endian number of `size` bytes at `at`.
std::uint64_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t at,
                            std::size_t size) {
    std::uint64_t value = 0;
    // Starts at the highest byte and shifts the value up each time, so the bytes 80 3E 00 00 give
    // 0x3E80, or 16000. at() throws if the range leaves the file.
    for (std::size_t i = size; i-- > 0;) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

TEST(UploadEncodingOnWindows, TheOpusFileIsAnOggOpusStreamOfTheWholeTake) {
    const std::vector<std::int16_t> samples = take();
    const upload::UploadBody body = upload::encode_opus(samples);
    const std::vector<std::uint8_t>& file = body.bytes;
    // A 27-byte page header with one segment entry makes 28, and the identification header has 19
    // bytes. The fixed offsets below rely on this minimum.
    ASSERT_GT(file.size(), 28u + 19u);
    EXPECT_LT(file.size(), samples.size() * 2 / 4) << "not compressed";

    // The first page carries the identification header: version 1, one channel, 16 kHz input.
    ASSERT_EQ(std::memcmp(file.data(), "OggS", 4), 0);
    // Byte 26 holds the number of segment entries, one byte each, and the page's data starts after
    // them.
    const std::size_t header = 27 + file[26];
    ASSERT_EQ(std::memcmp(file.data() + header, "OpusHead", 8), 0);
    EXPECT_EQ(file[header + 8], 1);
    EXPECT_EQ(file[header + 9], 1);
    EXPECT_EQ(little_endian(file, header + 12, 4), 16000u);

    // The last page's granule position (48 kHz units, after the pre-skip) reaches the take's end.
    std::size_t last_page = 0;
    // Keeps the position of the last match. The bound is written as a sum so that the four-byte
    // comparison never reads past the end.
    for (std::size_t at = 0; at + 4 <= file.size(); ++at) {
        if (std::memcmp(file.data() + at, "OggS", 4) == 0) {
            last_page = at;
        }
    }
    const std::uint64_t granule = little_endian(file, last_page + 6, 8);
    const std::uint64_t pre_skip = little_endian(file, header + 10, 2);
    // Each 16 kHz sample spans three units at 48 kHz, so the 32000 samples need at least 96000.
    EXPECT_GE(granule - pre_skip, samples.size() * 3);
    EXPECT_NE(file[last_page + 5] & 0x04, 0) << "the last page is not marked as the stream's end";
}

}  // namespace
}  // namespace mirelo::testing
