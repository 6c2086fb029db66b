#pragma once
// The arithmetic of a take: its level, the linear resampling to 16 kHz mono and the WAV layout.
// Pure functions, shared by AudioCapture and the benchmarks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirelo::wav {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t HEADER_SIZE = 44;

// Root mean square of every sample (all channels), on the raw 16-bit scale; 0.0 for no samples.
double rms(std::span<const std::int16_t> samples);

// Channel 0 of `interleaved` (frames x channels) resampled to 16000 Hz by linear interpolation
// without filtering; the first and last output samples sit on the first and last input samples.
// A 16000 Hz take, a non-positive rate or a take too short for one output sample comes back as
// its channel 0 unchanged.
std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> interleaved, int channels,
                                          int src_rate);

// The 44-byte PCM header (16000 Hz, mono, 16 bits) followed by the samples, little-endian.
Bytes wav_16k_mono(std::span<const std::int16_t> samples);

// wav_16k_mono(resample_to_16k(...)) in one pass, without the intermediate samples.
Bytes wav_16k_mono_from(std::span<const std::int16_t> interleaved, int channels, int src_rate);

// The samples of a file laid out as wav_16k_mono makes it (the header is checked); none for any
// other bytes.
std::optional<std::vector<std::int16_t>> samples_of_16k_mono(std::span<const std::uint8_t> file);

}  // namespace mirelo::wav
