#pragma once
// IEEE half precision and bfloat16 as the weights are stored, converted one value at a time.
// Rounding to half is to the nearest value, ties to even, as numpy and ggml round.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace mirelo::models {

inline std::uint32_t float_bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float float_from_bits(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline float half_to_float(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000U) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1FU;
    const std::uint32_t mantissa = half & 0x3FFU;
    if (exponent == 0) {
        // Zero or subnormal: mantissa * 2^-24, exact in a float.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return float_from_bits(float_bits(magnitude) | sign);
    }
    if (exponent == 31) {
        return float_from_bits(sign | 0x7F800000U | (mantissa << 13));
    }
    return float_from_bits(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

inline std::uint16_t float_to_half(float value) {
    constexpr std::uint32_t FLOAT_INFINITY = 255U << 23;
    constexpr std::uint32_t HALF_OVERFLOW = (127U + 16U) << 23;  // 65536 and above
    constexpr std::uint32_t HALF_SMALLEST_NORMAL = 113U << 23;   // 2^-14
    std::uint32_t bits = float_bits(value);
    const std::uint32_t sign = bits & 0x80000000U;
    bits ^= sign;
    std::uint16_t half = 0;
    if (bits >= HALF_OVERFLOW) {
        half = bits > FLOAT_INFINITY ? 0x7E00 : 0x7C00;
    } else if (bits < HALF_SMALLEST_NORMAL) {
        // Adding 0.5 lets the FPU round the subnormal's mantissa into the low bits.
        const float magic = float_from_bits(126U << 23);
        half = static_cast<std::uint16_t>(float_bits(float_from_bits(bits) + magic) -
                                          float_bits(magic));
    } else {
        const std::uint32_t odd_mantissa = (bits >> 13) & 1U;
        bits -= 112U << 23;
        bits += 0xFFFU + odd_mantissa;
        half = static_cast<std::uint16_t>(bits >> 13);
    }
    return static_cast<std::uint16_t>(half | (sign >> 16));
}

inline float bfloat16_to_float(std::uint16_t value) {
    return float_from_bits(static_cast<std::uint32_t>(value) << 16);
}

}  // namespace mirelo::models
