#include "audio/unicode_text.h"

#include <QChar>

namespace mirelo::unicode {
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
            out.push_back(QChar::toLower(c));
        }
    }
    return out;
}

std::string to_lower(std::string_view utf8) {
    return to_utf8(to_lower(to_u32(utf8)));
}

std::u32string strip(std::u32string_view text) {
    return std::u32string(trim_whitespace(text));
}

}  // namespace mirelo::unicode
