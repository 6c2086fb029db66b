/*
 * Computes SHA-1 over data that arrives in pieces of any size. update() fills a 64-byte buffer and
 * has _compress() mix each full block into the five state words; hex_digest() pads through the
 * same update() and prints those words. The padding becomes part of the state, so an object gives
 * one digest and is then used up.
 */
#include "models/sha1.h"

#include <algorithm>
#include <cstring>

namespace mirelo::models {
namespace {

// bits must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotate_left(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

}  // namespace

Sha1::Sha1() : state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Sha1::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    total_bytes_ += size;
    while (size > 0) {
        const std::size_t taken = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes, taken);
        buffered_ += taken;
        bytes += taken;
        size -= taken;
        if (buffered_ == buffer_.size()) {
            _compress(buffer_.data());
            buffered_ = 0;
        }
    }
}

std::string Sha1::hex_digest() {
    // Taken before padding, because update() adds the padding to total_bytes_ as well.
    const std::uint64_t bit_length = total_bytes_ * 8;
    std::array<std::uint8_t, 64> padding{};
    padding[0] = 0x80;
    // Fills up to byte 56 of a block, leaving 8 for the length. With 3 bytes buffered it adds 53;
    // with 60 there is no room left, so it adds 60, of which 4 complete this block and 56 start
    // the next.
    update(padding.data(), buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    std::array<std::uint8_t, 8> length{};
    for (std::size_t i = 0; i < 8; ++i) {
        length[i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
    }
    update(length.data(), length.size());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (const std::uint32_t word : state_) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            text += HEX[(word >> shift) & 0xf];
        }
    }
    return text;
}

void Sha1::_compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 80> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        // SHA-1 reads its words big-endian; the shifts do so on any processor.
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    }
    for (std::size_t i = 16; i < 80; ++i) {
        w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (std::size_t i = 0; i < 80; ++i) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t next = rotate_left(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = next;
    }
    // Added to the old state rather than replacing it, which chains each block to those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

std::string sha1_hex(std::string_view bytes) {
    Sha1 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

}  // namespace mirelo::models
