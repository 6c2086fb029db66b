/*
 * Converts between raw bytes and padded base64 text. The encoder packs three bytes at a time into
 * a 24-bit number and writes it as four 6-bit symbols; the decoder reverses this through a table
 * built at compile time from the same alphabet, so the two directions cannot disagree. Decoding
 * strips whitespace first, then checks the length, then reads groups of four, and the first bad
 * group discards the output built so far.
 */
#include "platform/windows/base64.h"

#include <array>
#include <cstdint>

namespace mirelo::platform::windows {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries start at -1 because 0 is a real value, that of 'A'. Bytes outside the alphabet, '='
// among them, keep the -1.
constexpr std::array<int8_t, 256> make_decode_table() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr auto kDecode = make_decode_table();

bool is_skipped_space(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to unsigned char comes first because a plain char may be signed: a byte such as
        // 0xFF would otherwise widen to a number with all its upper bits set and spoil its
        // neighbours.
        const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, and the missing ones count as zero. The single byte 'M'
        // (0x4D) gives n = 0x4D0000, symbols 19 and 16, and so "TQ==".
        uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (char c : text) {
        if (!is_skipped_space(c)) {
            symbols += c;
        }
    }
    if (symbols.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(symbols.size() / 4 * 3);
    for (size_t i = 0; i < symbols.size(); i += 4) {
        // Padding is counted in the last group alone; an '=' anywhere else reaches the table
        // lookup and fails there.
        const bool last = i + 4 == symbols.size();
        int padding = 0;
        if (last && symbols[i + 3] == '=') {
            padding = symbols[i + 2] == '=' ? 2 : 1;
        }
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = symbols[i + static_cast<size_t>(k)];
            if (k >= 4 - padding) {
                // A padded place still shifts in six zero bits, so n ends up 24 bits wide and the
                // byte positions below hold for every group.
                n <<= 6;
                continue;
            }
            const int8_t value = kDecode[static_cast<unsigned char>(c)];
            if (value < 0) {
                return std::nullopt;  // '=' in the middle, or a character outside the alphabet
            }
            n = (n << 6) | static_cast<uint32_t>(value);
        }
        // Non-canonical text (bits set in the padding) would decode two texts to the same bytes.
        if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
            // For example, "TR==" gives n = 0x4D1000, whose low 16 bits are not zero, while "TQ=="
            // is the accepted spelling of the same byte.
            return std::nullopt;
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        if (padding < 2) {
            out += static_cast<char>((n >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(n & 0xFF);
        }
    }
    return out;
}

}  // namespace mirelo::platform::windows
