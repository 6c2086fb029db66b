#pragma once
// The Unicode text operations the device catalogue needs beyond the program's shared code-point
// helpers (text/unicode.h): word characters, full lower-case mapping and trimming.

#include <string>
#include <string_view>

#include "base/unicode.h"

namespace mirelo::unicode {

using mirelo::is_whitespace;
using mirelo::to_u32;
using mirelo::to_utf8;

// Letters and digits of any script, and "_".
bool is_word_char(char32_t c);

// Full lower-case mapping: one character may become two (U+0130), and a capital sigma at the end
// of a word becomes the final form.
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view utf8);

// The text without leading and trailing whitespace.
std::u32string strip(std::u32string_view text);

}  // namespace mirelo::unicode
