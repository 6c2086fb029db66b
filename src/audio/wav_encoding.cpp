/*
 * Measures a take's level, converts interleaved audio to 16 kHz mono and writes or reads the WAV
 * layout around it. A conversion first makes a Plan, which fixes the output length and therefore
 * the buffer size and the header, and then runs resample once over the input. The template's
 * writer decides whether samples land in a vector or directly behind a WAV header, so both outputs
 * share the same arithmetic. Nothing is kept between calls.
 */
#include "audio/wav_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace mirelo::wav {
namespace {

constexpr int kTargetRate = 16000;

// Shifting the bytes out one at a time gives little-endian order on any machine and needs no
// alignment: 16000, or 0x3E80, is stored as 80 3E 00 00.
void put_u32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Where the samples go: a vector of samples, or the little-endian data of a WAV buffer.
struct SampleArray {
    std::int16_t* samples;
    void put(std::size_t k, std::int16_t value) const { samples[k] = value; }
};

struct LittleEndianBytes {
    std::uint8_t* bytes;
    void put(std::size_t k, std::int16_t value) const {
        // The native order already matches on little-endian machines, so two bytes are copied as
        // they are. memcpy is used because a byte buffer promises no alignment for 16-bit access.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes + 2 * k, &value, 2);
        } else {
            put_u16(bytes + 2 * k, static_cast<std::uint16_t>(value));
        }
    }
};

// The number of output samples, and whether channel 0 passes through unchanged.
struct Plan {
    std::size_t frames = 0;
    // The distance between two samples of channel 0, which equals the channel count.
    std::size_t stride = 1;
    std::size_t out = 0;
    bool pass_through = true;
};

// A channel count below 1 is treated as 1, which avoids a division by zero. The integer division
// drops an incomplete last frame: 7 stereo samples make 3 frames.
Plan plan_for(std::size_t samples, int channels, int src_rate) {
    Plan plan;
    plan.stride = static_cast<std::size_t>(std::max(channels, 1));
    plan.frames = samples / plan.stride;
    if (src_rate == kTargetRate || src_rate <= 0) {
        plan.out = plan.frames;
        return plan;
    }
    // The product is formed in 64 bits and the quotient rounds down: 1000 frames at 44100 Hz give
    // 362 output samples.
    const auto m = static_cast<std::size_t>(static_cast<std::uint64_t>(plan.frames) * kTargetRate /
                                            static_cast<std::uint64_t>(src_rate));
    // Too short for one output sample, such as 2 frames at 48000 Hz, or empty. The plan stays a
    // pass-through, so a very short take is not lost.
    if (m == 0) {
        plan.out = plan.frames;
        return plan;
    }
    plan.out = m;
    plan.pass_through = false;
    return plan;
}

// The writer must have room for plan.out samples, and the input must hold the plan's frames.
template <typename Writer>
void resample(const std::int16_t* s, const Plan& plan, const Writer& writer) {
    const std::size_t n = plan.frames;
    const std::size_t m = plan.out;
    const std::size_t stride = plan.stride;
    if (plan.pass_through) {
        for (std::size_t f = 0; f < n; ++f) {
            writer.put(f, s[f * stride]);
        }
        return;
    }
    // With one output sample the span below would be zero and the position a division by zero.
    // Three frames at 48000 Hz end up here.
    if (m == 1) {
        writer.put(0, s[0]);
        return;
    }
    const double last = static_cast<double>(n - 1);
    const double span = static_cast<double>(m - 1);
    // Every position before the last lies below n - 1 when there are two or more input samples,
    // so only the final output sample has no right neighbour; it sits on the last input sample.
    // A single input sample (upsampled) has no right neighbour at all and is repeated.
    for (std::size_t k = 0; k + 1 < m; ++k) {
        // x = k (n-1) / (m-1): the product is exact in a double, so whole positions stay whole.
        const double x = static_cast<double>(k) * last / span;
        // Through a signed integer: one instruction, where a double to size_t conversion is a
        // branchy sequence on x86-64.
        const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(x));
        // Interpolates between the two neighbours of x. With 6 input and 3 output samples, k = 1
        // gives x = 2.5 and i = 2; neighbours 10 and 13 then yield 11.5, stored as 11.
        const double a = s[i * stride];
        const double b = s[std::min(i + 1, n - 1) * stride];
        const double value =
            std::clamp(a + (x - static_cast<double>(i)) * (b - a), -32768.0, 32767.0);
        writer.put(k, static_cast<std::int16_t>(value));  // truncation toward zero
    }
    writer.put(m - 1, s[(n - 1) * stride]);
}

// Each byte is widened to unsigned before the shift, because a top byte of 128 or more would
// otherwise be shifted into the sign bit of an int.
std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t get_u16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

void write_header(std::uint8_t* p, std::uint32_t data_size) {
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 plus the data. One
    // second of audio has 32000 data bytes and the value 32036 here.
    put_u32(p + 4, 36 + data_size);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put_u32(p + 16, 16);
    put_u16(p + 20, 1);
    put_u16(p + 22, 1);
    put_u32(p + 24, kTargetRate);
    put_u32(p + 28, kTargetRate * 2);
    put_u16(p + 32, 2);
    put_u16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put_u32(p + 40, data_size);
}

bool is_16k_mono_header(std::span<const std::uint8_t> file) {
    // Must come first: the checks below read at fixed offsets up to byte 43, and the final
    // subtraction would wrap around for a shorter file.
    if (file.size() < HEADER_SIZE) {
        return false;
    }
    const std::uint8_t* p = file.data();
    const std::uint32_t data_size = get_u32(p + 40);
    // Accepts only the layout write_header makes, with the data chunk directly after a 16-byte
    // format chunk. The data size must be even and fit in the file; bytes after the data are
    // allowed.
    return std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0 &&
           std::memcmp(p + 12, "fmt ", 4) == 0 && get_u32(p + 16) == 16 && get_u16(p + 20) == 1 &&
           get_u16(p + 22) == 1 && get_u32(p + 24) == kTargetRate && get_u16(p + 34) == 16 &&
           std::memcmp(p + 36, "data", 4) == 0 && data_size % 2 == 0 &&
           data_size <= file.size() - HEADER_SIZE;
}

}  // namespace

double rms(std::span<const std::int16_t> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const std::int16_t s : samples) {
        const double v = s;
        // Summed in double because two full-scale squares, 2^30 each, already exceed a 32-bit int.
        // Samples 3 and 4 give the root of 12.5, about 3.54.
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> interleaved, int channels,
                                          int src_rate) {
    const Plan plan = plan_for(interleaved.size(), channels, src_rate);
    std::vector<std::int16_t> out(plan.out);
    resample(interleaved.data(), plan, SampleArray{out.data()});
    return out;
}

Bytes wav_16k_mono(std::span<const std::int16_t> samples) {
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    Bytes out(HEADER_SIZE + data_size);
    write_header(out.data(), data_size);
    if (!samples.empty()) {
        // Planning with the target rate and one channel always gives a pass-through, so this only
        // stores the samples in little-endian order. An empty take yields the bare 44-byte header.
        resample(samples.data(), plan_for(samples.size(), 1, kTargetRate),
                 LittleEndianBytes{out.data() + HEADER_SIZE});
    }
    return out;
}

Bytes wav_16k_mono_from(std::span<const std::int16_t> interleaved, int channels, int src_rate) {
    // The plan comes first because the header, written ahead of the samples, already states their
    // size.
    const Plan plan = plan_for(interleaved.size(), channels, src_rate);
    const auto data_size = static_cast<std::uint32_t>(plan.out * 2);
    Bytes out(HEADER_SIZE + data_size);
    write_header(out.data(), data_size);
    if (plan.out > 0) {
        resample(interleaved.data(), plan, LittleEndianBytes{out.data() + HEADER_SIZE});
    }
    return out;
}

std::optional<std::vector<std::int16_t>> samples_of_16k_mono(std::span<const std::uint8_t> file) {
    if (!is_16k_mono_header(file)) {
        return std::nullopt;
    }
    // The count comes from the header rather than the file size, so bytes after the data are not
    // read as audio.
    const std::size_t count = get_u32(file.data() + 40) / 2;
    std::vector<std::int16_t> samples(count);
    const std::uint8_t* data = file.data() + HEADER_SIZE;
    for (std::size_t k = 0; k < count; ++k) {
        samples[k] = static_cast<std::int16_t>(get_u16(data + 2 * k));
    }
    return samples;
}

}  // namespace mirelo::wav
