#pragma once
// The Unicode text operations the device catalogue needs: code-point conversion, the whitespace
// set, word characters and full lower-case mapping.

#include <string>
#include <string_view>

namespace mirelo::unicode {

// UTF-8 to code points; an invalid byte becomes U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// U+0009-U+000D, U+001C-U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool is_whitespace(char32_t c);
// Letters and digits of any script, and "_".
bool is_word_char(char32_t c);

// Full lower-case mapping: one character may become two (U+0130), and a capital sigma at the end
// of a word becomes the final form.
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view utf8);

// The text without leading and trailing whitespace.
std::u32string strip(std::u32string_view text);

}  // namespace mirelo::unicode
