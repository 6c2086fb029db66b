/*
 * Scores a recognised text against its reference. Both texts are first reduced to the characters
 * that count and the edit distance is taken over those, so edits and length are measured on the
 * same reduced form. Results add up field by field, which lets a whole set share one rate.
 */
#include "support/speech/character_error_rate.h"

#include <algorithm>
#include <vector>

#include <QString>

namespace mirelo::testing {

double CharacterErrors::rate() const {
    // An empty reference would divide by zero, so it scores 0 when nothing was recognised and 1
    // when something was, however many edits that took.
    return reference_length == 0
               ? (edits == 0 ? 0.0 : 1.0)
               : static_cast<double>(edits) / static_cast<double>(reference_length);
}

CharacterErrors& CharacterErrors::operator+=(const CharacterErrors& other) {
    edits += other.edits;
    reference_length += other.reference_length;
    return *this;
}

std::u32string comparable_characters(std::string_view utf8) {
    const QString normalised = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
                                   .normalized(QString::NormalizationForm_KC);
    std::u32string kept;
    for (const char32_t c : normalised.toStdU32String()) {
        // Letters include the long-vowel mark (ー) and the iteration mark (々).
        if (QChar::isLetterOrNumber(c)) {
            kept.push_back(c);
        }
    }
    return kept;
}

CharacterErrors character_errors(std::string_view reference, std::string_view recognised) {
    const std::u32string want = comparable_characters(reference);
    const std::u32string got = comparable_characters(recognised);
    // Levenshtein distance, one row at a time.
    std::vector<std::size_t> row(got.size() + 1);
    // Against an empty reference, the first j recognised characters are j insertions.
    for (std::size_t j = 0; j <= got.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= want.size(); ++i) {
        // `diagonal` keeps the cell up and to the left, which the in-place update would otherwise
        // overwrite. For reference "ab" and recognised "b" the row goes {0, 1}, {1, 1}, {2, 1}:
        // one edit.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= got.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (want[i - 1] == got[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return CharacterErrors{row[got.size()], want.size()};
}

}  // namespace mirelo::testing
