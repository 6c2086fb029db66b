/*
 * Turns 16 kHz mono samples into an Ogg Opus file held in memory. The constructor configures the
 * encoder and writes the two header pages, feed() encodes whole frames and keeps the remainder in
 * pending_, and finish() pads the tail and closes the file. An encoded frame passes through
 * _encode_frame and _add_packet into the page being filled, which _flush_page seals with a
 * checksum and appends to file_. Page number and granule position are shared state, so the order
 * of these calls shapes the output, and all feeding must come before finish().
 */
#include "audio/ogg_opus_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>

#include "audio/upload_encoding.h"

namespace mirelo::upload {
namespace {

constexpr opus_int32 INPUT_RATE = 16000;
constexpr int FRAME_SAMPLES = INPUT_RATE / 50;  // 20 ms
// Granule positions and the pre-skip count 48 kHz samples whatever the input rate.
constexpr int GRANULE_PER_INPUT_SAMPLE = 48000 / INPUT_RATE;
constexpr std::size_t MAX_PACKET = 1500;
// About one second of speech per page; a page holds at most 255 lacing values.
constexpr std::size_t PAGE_FLUSH_BYTES = 4000;
// The limit is tested after each packet, and a packet of at most 1500 bytes adds at most 6 values,
// so a page flushed while feeding holds at most 205.
constexpr std::size_t PAGE_MAX_LACING = 200;
constexpr std::uint8_t PAGE_FIRST = 0x02;
constexpr std::uint8_t PAGE_LAST = 0x04;
constexpr const char* VENDOR = "mirelo";

const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            // The byte starts in the top bits because this CRC works from the highest bit down.
            // For i = 1, seven shifts bring the bit to the top and the eighth replaces it with the
            // polynomial, so t[1] is 0x04c11db7.
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit) {
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    return table;
}

// Ogg's CRC: polynomial 0x04c11db7, no reflection, initial value and final xor 0.
std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = (crc << 8) ^ crc_table()[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

// Writes the lowest byte first and drops whatever lies above the given width: 16000 (0x3E80) in 4
// bytes becomes 80 3E 00 00.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Anything but OPUS_OK throws, positive values too, so a byte count from opus_encode must not be
// passed in.
void check(int result, const char* step) {
    if (result != OPUS_OK) {
        throw EncodingError(std::string("Opus ") + step + ": " + opus_strerror(result));
    }
}

}  // namespace

OggOpusStream::OggOpusStream(Options options) {
    int error = OPUS_OK;
    encoder_.reset(opus_encoder_create(INPUT_RATE, 1, OPUS_APPLICATION_VOIP, &error));
    if (!encoder_ || error != OPUS_OK) {
        // A null encoder without an error code is reported as an allocation failure, so this call
        // throws in either case and the code below has an encoder.
        check(error == OPUS_OK ? OPUS_ALLOC_FAIL : error, "no encoder could be made");
    }
    OpusEncoder* const encoder = encoder_.get();
    check(opus_encoder_ctl(encoder, OPUS_SET_BITRATE(options.bitrate)), "bit rate refused");
    check(opus_encoder_ctl(encoder, OPUS_SET_VBR(1)), "VBR refused");
    check(opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND)),
          "bandwidth refused");
    check(opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(options.complexity)), "complexity refused");
    opus_int32 lookahead = 0;
    check(opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead)), "no look-ahead");
    // The look-ahead is counted in input samples: 104 of them would give a pre-skip of 312.
    pre_skip_ = static_cast<int>(lookahead) * GRANULE_PER_INPUT_SAMPLE;
    serial_ = std::random_device{}();
    pending_.reserve(FRAME_SAMPLES);
    // Comes last because the first header page stores pre_skip_ and both pages carry serial_.
    _write_headers();
}

OggOpusStream::~OggOpusStream() = default;

void OggOpusStream::_write_headers() {
    std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    put_le(head, static_cast<std::uint64_t>(pre_skip_), 2);
    put_le(head, INPUT_RATE, 4);
    put_le(head, 0, 2);  // output gain
    head.push_back(0);   // channel mapping family: mono or stereo
    _add_packet(head.data(), head.size());
    // The identification header must have the first page to itself, so it is flushed before the
    // tags are added.
    _flush_page(false);

    std::vector<std::uint8_t> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    put_le(tags, std::strlen(VENDOR), 4);
    tags.insert(tags.end(), VENDOR, VENDOR + std::strlen(VENDOR));
    put_le(tags, 0, 4);  // no user comments
    _add_packet(tags.data(), tags.size());
    _flush_page(false);
}

void OggOpusStream::feed(std::span<const std::int16_t> samples) {
    input_samples_ += static_cast<std::int64_t>(samples.size());
    std::size_t at = 0;
    if (!pending_.empty()) {
        // With 100 samples pending and 500 fed, 220 complete the frame; the other 280 are too few
        // for the loop below and become the new remainder.
        const std::size_t take = std::min(samples.size(), FRAME_SAMPLES - pending_.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + take);
        at = take;
        if (pending_.size() < FRAME_SAMPLES) {
            return;
        }
        _encode_frame(pending_.data());
        pending_.clear();
    }
    for (; at + FRAME_SAMPLES <= samples.size(); at += FRAME_SAMPLES) {
        _encode_frame(samples.data() + at);
    }
    // Fewer than FRAME_SAMPLES are left here, which finish() relies on when it resizes pending_ up
    // to one frame.
    pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                    samples.end());
}

std::vector<std::uint8_t> OggOpusStream::finish() {
    if (finished_) {
        return file_;
    }
    // The encoder's look-ahead holds back the last samples: silence pushes them out, and the
    // last page's granule position cuts the padding off again.
    const std::int64_t wanted = input_samples_ + pre_skip_ / GRANULE_PER_INPUT_SAMPLE;
    finishing_ = true;
    // The first round encodes the remainder plus silence, later ones silence alone. For 1000
    // samples and a look-ahead of 104, three frames (960) are already encoded and a fourth reaches
    // 1280, past the 1104 wanted.
    while (encoded_frames_ * FRAME_SAMPLES < wanted) {
        pending_.resize(FRAME_SAMPLES, 0);
        _encode_frame(pending_.data());
        pending_.clear();
    }
    // Replaces the whole-frame count left by _encode_frame. In the same example 3840 becomes 3312,
    // and a decoder that skips the first 312 plays 3000, which is exactly the 1000 input samples.
    granule_ = pre_skip_ + input_samples_ * GRANULE_PER_INPUT_SAMPLE;
    _flush_page(true);
    finished_ = true;
    return std::move(file_);
}

// Reads exactly FRAME_SAMPLES samples from the pointer, so callers must supply a full frame.
void OggOpusStream::_encode_frame(const std::int16_t* frame) {
    std::array<unsigned char, MAX_PACKET> packet{};
    const opus_int32 size =
        opus_encode(encoder_.get(), frame, FRAME_SAMPLES, packet.data(), MAX_PACKET);
    if (size < 0) {
        check(size, "encoding failed");
    }
    ++encoded_frames_;
    granule_ = encoded_frames_ * FRAME_SAMPLES * GRANULE_PER_INPUT_SAMPLE;
    _add_packet(packet.data(), static_cast<std::size_t>(size));
    // The padding frames of the end stay on the last page, whose granule position trims them.
    if (!finishing_ &&
        (page_data_.size() >= PAGE_FLUSH_BYTES || lacing_.size() >= PAGE_MAX_LACING)) {
        _flush_page(false);
    }
}

void OggOpusStream::_add_packet(const unsigned char* data, std::size_t size) {
    std::size_t left = size;
    while (left >= 255) {
        lacing_.push_back(255);
        left -= 255;
    }
    // A value below 255 ends the packet, so it is written even when it is 0: 600 bytes give 255,
    // 255, 90, and 510 bytes give 255, 255, 0.
    lacing_.push_back(static_cast<std::uint8_t>(left));
    page_data_.insert(page_data_.end(), data, data + size);
}

void OggOpusStream::_flush_page(bool last) {
    // The last page is written even without packets, because a page has to carry the end flag.
    if (lacing_.empty() && !last) {
        return;
    }
    std::vector<std::uint8_t> page{'O', 'g', 'g', 'S', 0};
    std::uint8_t type = 0;
    if (page_sequence_ == 0) {
        type |= PAGE_FIRST;
    }
    if (last) {
        type |= PAGE_LAST;
    }
    page.push_back(type);
    // The header pages carry granule position 0.
    put_le(page, static_cast<std::uint64_t>(page_sequence_ < 2 ? 0 : granule_), 8);
    put_le(page, serial_, 4);
    // The number rises only here, after the first-page and header-page tests above have used the
    // old value.
    put_le(page, page_sequence_++, 4);
    const std::size_t crc_at = page.size();
    // The checksum covers the whole page with its own field set to zero, so zeros hold the place
    // until the sum is patched in.
    put_le(page, 0, 4);
    page.push_back(static_cast<std::uint8_t>(lacing_.size()));
    page.insert(page.end(), lacing_.begin(), lacing_.end());
    page.insert(page.end(), page_data_.begin(), page_data_.end());
    const std::uint32_t crc = ogg_crc(page);
    for (int i = 0; i < 4; ++i) {
        page[crc_at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    file_.insert(file_.end(), page.begin(), page.end());
    lacing_.clear();
    page_data_.clear();
}

}  // namespace mirelo::upload
