// The Unicode helpers of the catalogue: conversion, whitespace, word characters, lower-casing.

#include <gtest/gtest.h>

#include "audio/unicode_text.h"

namespace mirelo::testing {
namespace {

// Feeds fixed strings to the unicode helpers and compares whole results, so each test stands alone
// and shares no state. The inputs sit at the edges: cut-off and overlong UTF-8, zero-width
// characters, a non-Latin digit. Case mapping is checked where the result is longer than the input
// or depends on neighbouring letters.
TEST(UnicodeText, RoundTripsUtf8AndReplacesBrokenBytes) {
    const std::string text = "マイク \xF0\x9F\x8E\xA4 Mic";
    EXPECT_EQ(unicode::to_utf8(unicode::to_u32(text)), text);
    // E3 opens a three-byte sequence that ends one byte early; both bytes are replaced separately,
    // not as one unit.
    EXPECT_EQ(unicode::to_u32("\xE3\x83"), U"\uFFFD\uFFFD");
    EXPECT_EQ(unicode::to_u32("a\xFF"
                              "b"),
              U"a\uFFFDb");
    EXPECT_EQ(unicode::to_u32("\xC0\x80"), U"\uFFFD\uFFFD");  // overlong
}

TEST(UnicodeText, WhitespaceIsTheUnicodeSet) {
    for (char32_t c : std::u32string(U"\t\n\v\f\r\x1C\x1D\x1E\x1F \x85\xA0\u1680\u2000\u200A\u2028"
                                     U"\u2029\u202F\u205F\u3000")) {
        EXPECT_TRUE(unicode::is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : std::u32string(U"a_-\u200B\u180E\uFEFF")) {
        EXPECT_FALSE(unicode::is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(unicode::strip(U"\u3000 Mic \u00A0"), U"Mic");
}

TEST(UnicodeText, WordCharactersAreLettersDigitsAndUnderscore) {
    for (char32_t c : std::u32string(U"aZ09_マ漢\u0661")) {
        EXPECT_TRUE(unicode::is_word_char(c));
    }
    for (char32_t c : std::u32string(U" -()\u3000")) {
        EXPECT_FALSE(unicode::is_word_char(c));
    }
}

TEST(UnicodeText, LowerCasingUsesTheFullMapping) {
    EXPECT_EQ(unicode::to_lower("USB Microphone (ÄÖÜ)"), "usb microphone (äöü)");
    EXPECT_EQ(unicode::to_lower("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot above
    // Sigma depends on its place: ς at the end of a word, σ elsewhere. The full stop after the
    // second word still leaves its sigma final.
    EXPECT_EQ(unicode::to_lower("ΟΔΟΣ ΣΑΣ."), "οδος σας.");
    EXPECT_EQ(unicode::to_lower("Σ"), "σ");
    EXPECT_EQ(unicode::to_lower("ＡＢＣ"), "ａｂｃ");
    EXPECT_EQ(unicode::to_lower("マイク"), "マイク");
}

}  // namespace
}  // namespace mirelo::testing
