#pragma once
// The character error rate of a recognised text against the written reference: the edits
// (insertions, deletions, substitutions of code points) that turn one into the other, over the
// reference's length. Both texts are compared in NFKC form (full-width digits and Latin letters
// become ASCII, half-width katakana full-width) without punctuation, symbols or white space: a
// recogniser that writes "。" or a space where the reference has none makes no error.

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelo::testing {

struct CharacterErrors {
    std::size_t edits = 0;
    std::size_t reference_length = 0;

    // edits / reference_length; a set's rate is that of the sums, not the mean of its rates.
    double rate() const;
    CharacterErrors& operator+=(const CharacterErrors& other);
};

// The characters that count: letters and digits of the NFKC form, in order.
std::u32string comparable_characters(std::string_view utf8);

CharacterErrors character_errors(std::string_view reference, std::string_view recognised);

}  // namespace mirelo::testing
