#pragma once
// Decoders for the compressed uploads, so tests can check what a service would hear: libFLAC's
// own decoder for FLAC, libopusfile for Ogg Opus, and a reader of the Ogg page layout.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirelo::testing {

struct DecodedFlac {
    unsigned sample_rate = 0;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    std::uint64_t total_samples = 0;  // as the stream information says
    std::vector<std::int16_t> samples;
};

// The stream of a FLAC file, or none with the decoder's complaint in `error`.
std::optional<DecodedFlac> decode_flac(std::span<const std::uint8_t> file, std::string* error);

struct OggPage {
    std::uint8_t header_type = 0;  // 0x02 first page, 0x04 last page
    std::int64_t granule_position = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::vector<std::vector<std::uint8_t>> packets;  // packets that end on this page
};

// The pages of an Ogg stream; none when the layout is broken (bad capture pattern, truncated).
std::optional<std::vector<OggPage>> read_ogg_pages(std::span<const std::uint8_t> file);

struct DecodedOpus {
    int channels = 0;
    std::uint32_t input_sample_rate = 0;
    std::int64_t pcm_total = 0;         // 48 kHz samples, pre-skip removed
    std::vector<std::int16_t> samples;  // 48 kHz
};

// The file decoded with libopusfile, or none with its error code in `error`.
std::optional<DecodedOpus> decode_ogg_opus(std::span<const std::uint8_t> file, std::string* error);

}  // namespace mirelo::testing
