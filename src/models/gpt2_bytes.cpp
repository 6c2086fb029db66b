#include "models/gpt2_bytes.h"

#include <array>
#include <cstdint>

namespace mirelo::models {
namespace {

// The printable bytes stand for themselves; the other 68 are moved to U+0100 onwards, in order.
bool stands_for_itself(unsigned byte) {
    return (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) ||
           (byte >= 0xAE && byte <= 0xFF);
}

constexpr char32_t NO_BYTE = 0;

// The code point of each byte, and back.
struct ByteAlphabet {
    std::array<int, 0x144> byte_of_code_point{};

    ByteAlphabet() {
        byte_of_code_point.fill(-1);
        unsigned moved = 0;
        for (unsigned byte = 0; byte < 256; ++byte) {
            const unsigned code_point = stands_for_itself(byte) ? byte : 0x100 + moved++;
            byte_of_code_point[code_point] = static_cast<int>(byte);
        }
    }
};

// The next code point of `text` from `at`, moving `at` past it; NO_BYTE for a broken sequence.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    const int continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (continuation < 0 || at + static_cast<std::size_t>(continuation) > text.size()) {
        return NO_BYTE;
    }
    char32_t code_point = lead & (0x3F >> continuation);
    for (int i = 0; i < continuation; ++i) {
        const auto next = static_cast<unsigned char>(text[at++]);
        if ((next & 0xC0) != 0x80) {
            return NO_BYTE;
        }
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return code_point;
}

}  // namespace

std::optional<std::string> gpt2_token_bytes(std::string_view token) {
    static const ByteAlphabet alphabet;
    std::string bytes;
    bytes.reserve(token.size());
    for (std::size_t at = 0; at < token.size();) {
        const char32_t code_point = next_code_point(token, at);
        // U+0000 is not in the alphabet either (byte 0 is spelt U+0100).
        if (code_point == NO_BYTE || code_point >= alphabet.byte_of_code_point.size() ||
            alphabet.byte_of_code_point[code_point] < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(alphabet.byte_of_code_point[code_point]);
    }
    return bytes;
}

}  // namespace mirelo::models
