#include "audio/wav_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mirelo::wav {
namespace {

constexpr int kTargetRate = 16000;

std::vector<std::int16_t> first_channel(std::span<const std::int16_t> interleaved,
                                        std::size_t channels) {
    if (channels == 1) {
        return {interleaved.begin(), interleaved.end()};
    }
    std::vector<std::int16_t> out(interleaved.size() / channels);
    for (std::size_t f = 0; f < out.size(); ++f) {
        out[f] = interleaved[f * channels];
    }
    return out;
}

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

}  // namespace

double rms(std::span<const std::int16_t> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const std::int16_t s : samples) {
        const double v = s;
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> interleaved, int channels,
                                          int src_rate) {
    const std::size_t stride = static_cast<std::size_t>(std::max(channels, 1));
    const std::size_t n = interleaved.size() / stride;
    if (src_rate == kTargetRate || src_rate <= 0) {
        return first_channel(interleaved, stride);
    }
    const auto m = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * kTargetRate /
                                            static_cast<std::uint64_t>(src_rate));
    if (m == 0) {
        return first_channel(interleaved, stride);
    }
    std::vector<std::int16_t> out(m);
    const std::int16_t* s = interleaved.data();
    const double last = static_cast<double>(n - 1);
    const double span = m > 1 ? static_cast<double>(m - 1) : 1.0;
    for (std::size_t k = 0; k < m; ++k) {
        // x = k (n-1) / (m-1): the product is exact in a double, so whole positions stay whole.
        const double x = m > 1 ? static_cast<double>(k) * last / span : 0.0;
        auto i = static_cast<std::size_t>(x);
        double value;
        if (i >= n - 1) {
            value = s[(n - 1) * stride];
        } else {
            const double a = s[i * stride];
            const double b = s[(i + 1) * stride];
            value = a + (x - static_cast<double>(i)) * (b - a);
        }
        value = std::clamp(value, -32768.0, 32767.0);
        out[k] = static_cast<std::int16_t>(value);  // truncation toward zero
    }
    return out;
}

Bytes wav_16k_mono(std::span<const std::int16_t> samples) {
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    Bytes out(HEADER_SIZE + data_size);
    std::uint8_t* p = out.data();
    std::memcpy(p, "RIFF", 4);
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
    std::uint8_t* d = p + HEADER_SIZE;
    for (const std::int16_t s : samples) {
        put_u16(d, static_cast<std::uint16_t>(s));
        d += 2;
    }
    return out;
}

}  // namespace mirelo::wav
