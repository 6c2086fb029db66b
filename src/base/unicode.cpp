/*
 * Converts between UTF-8 and code points and builds trimming, prefixes and lower-casing on top.
 * The UTF-8 variants decode with to_u32, work on whole code points and encode again with to_utf8,
 * so they cannot split a character, but ill-formed bytes come back as U+FFFD. drop_invalid_utf8
 * leaves such bytes out instead. Letter properties and simple case mapping come from QChar;
 * whitespace is a fixed list.
 */
#include "base/unicode.h"

#include <QChar>

namespace mirelo {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one sequence at `pos`; returns its length, or 0 when the bytes there are ill-formed.
std::size_t decode_one(std::string_view utf8, std::size_t pos, char32_t& out) {
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this length. It rejects overlong forms: E0 80 AF decodes to
    // 0x2F, below 0x800.
    char32_t minimum = 0;
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    // C0 and C1 could only begin overlong ASCII, and 80 to BF are continuation bytes, so none of
    // them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > utf8.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(utf8[pos + i]);
        if (!is_continuation(byte)) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    // Lead F4 can still reach beyond 0x10FFFF, and surrogates are not characters, so both are
    // checked on the finished value.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    out = value;
    return length;
}

void append_utf8(std::string& out, char32_t c) {
    // Replacing these first keeps the output well-formed UTF-8 whatever the input.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = REPLACEMENT_CHARACTER;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t c = 0;
        const std::size_t length = decode_one(utf8, pos, c);
        if (length == 0) {
            out.push_back(REPLACEMENT_CHARACTER);
            // Only one byte is skipped, so a valid character right after a broken lead byte
            // survives. A trailing E2 82 therefore yields two replacement characters.
            ++pos;
        } else {
            out.push_back(c);
            pos += length;
        }
    }
    return out;
}

std::string drop_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t c = 0;
        const std::size_t length = decode_one(bytes, pos, c);
        if (length == 0) {
            ++pos;
        } else {
            // The original bytes are copied, so valid input comes back unchanged.
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char32_t c : text) {
        append_utf8(out, c);
    }
    return out;
}

bool is_whitespace(char32_t c) {
    // Includes the separators 0x1C to 0x1F, but not the zero-width space U+200B or U+FEFF.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result points into `text`, whose storage must outlive it. Text of whitespace alone gives an
// empty view.
std::u32string_view trim_whitespace(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_whitespace(text[begin])) {
        ++begin;
    }
    while (end > begin && is_whitespace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string trim_whitespace_utf8(std::string_view utf8) {
    // The decoded temporary lives until the full expression ends, so the view into it is still
    // valid while to_utf8 reads it.
    return to_utf8(trim_whitespace(to_u32(utf8)));
}

std::string first_code_points(std::string_view utf8, std::size_t count) {
    const std::u32string text = to_u32(utf8);
    // Counts code points, not visible characters: a letter and its combining mark are two. A count
    // past the end gives the whole text.
    return to_utf8(std::u32string_view(text).substr(0, count));
}

namespace {

bool is_cased(char32_t c) {
    return QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c);
}

// Characters a word may carry between its letters without ending it (marks, format characters,
// modifier letters and the apostrophes and dots of the Unicode word rules).
bool is_case_ignorable(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_Enclosing:
        case QChar::Other_Format:
        case QChar::Letter_Modifier:
        case QChar::Symbol_Modifier:
            return true;
        default:
            break;
    }
    return c == U'\'' || c == U'.' || c == U':' || c == 0x00B7 || c == 0x2018 || c == 0x2019 ||
           c == 0x2024 || c == 0xFE52 || c == 0xFF07 || c == 0xFF0E;
}

// Final means that the nearest non-ignorable character before is cased and the nearest one after
// is not, or does not exist. In "ΟΔΟΣ." the dot is skipped and the end reached, so the sigma is
// final; a lone "Σ" is not.
bool final_sigma_at(std::u32string_view text, std::size_t pos) {
    bool cased_before = false;
    for (std::size_t i = pos; i-- > 0;) {
        if (is_case_ignorable(text[i])) {
            continue;
        }
        cased_before = is_cased(text[i]);
        break;
    }
    if (!cased_before) {
        return false;
    }
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (is_case_ignorable(text[i])) {
            continue;
        }
        return !is_cased(text[i]);
    }
    return true;
}

}  // namespace

bool is_word_char(char32_t c) {
    return c == U'_' || QChar::isLetterOrNumber(c);
}

std::u32string to_lower(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE: "i" and a combining dot
            out.push_back(U'i');
            out.push_back(0x0307);
        } else if (c == 0x03A3) {  // GREEK CAPITAL LETTER SIGMA
            out.push_back(final_sigma_at(text, i) ? 0x03C2 : 0x03C3);
        } else {
            // QChar::toLower maps one code point to one, which is why the two cases above are
            // handled separately.
            out.push_back(QChar::toLower(c));
        }
    }
    return out;
}

std::string to_lower(std::string_view utf8) {
    return to_utf8(to_lower(to_u32(utf8)));
}

std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    // u8string() gives UTF-8 on every platform, but as char8_t, so the bytes are copied into a
    // plain string.
    return std::string(text.begin(), text.end());
}

}  // namespace mirelo
