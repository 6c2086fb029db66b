#pragma once
// The one place where UTF-8 text becomes code points and back, and where code points are
// classified and lower-cased. Every length, position and cut of the program's text counts code
// points, so the work is done on std::u32string.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// Decodes UTF-8; every byte that does not start a well-formed sequence becomes U+FFFD, so any
// byte string decodes without failing.
std::u32string to_u32(std::string_view utf8);

// The well-formed UTF-8 sequences of `bytes`, in order; every byte that does not start one is
// dropped (a character cut in half by a tokenizer leaves nothing behind, not U+FFFD).
std::string drop_invalid_utf8(std::string_view bytes);

// A path as UTF-8 text, for logs and messages (the native form is UTF-16 on Windows).
std::string path_utf8(const std::filesystem::path& path);

// Encodes code points as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
std::string to_utf8(std::u32string_view text);

// The 29 white-space characters: U+0009-U+000D, U+001C-U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_whitespace(char32_t c);

// The text without white space at either end.
std::u32string_view trim_whitespace(std::u32string_view text);
std::string trim_whitespace_utf8(std::string_view utf8);

// The first `count` code points of a UTF-8 text (all of it when shorter), for log lines.
std::string first_code_points(std::string_view utf8, std::size_t count);

// Letters and digits of any script, and "_".
bool is_word_char(char32_t c);

// Full lower-case mapping: one character may become two (U+0130), and a capital sigma at the end
// of a word becomes the final form.
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view utf8);

}  // namespace mirelo
