// The code-point helper: conversion, white space, trimming, word characters, lower-casing.

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace mirelo {
namespace {

TEST(Unicode, RoundTripsEveryPlane) {
    // The text mixes UTF-8 lengths of one byte ("a", the line feed), two ("é"), three (the kanji)
    // and four (the emoji), so decoding and encoding both pass through every length.
    const std::string text = "aé日本語😀\n";
    const std::u32string decoded = to_u32(text);
    EXPECT_EQ(decoded, U"aé日本語😀\n");
    EXPECT_EQ(to_utf8(decoded), text);
}

TEST(Unicode, IllFormedBytesBecomeReplacementCharacters) {
    // A lone continuation byte, a truncated sequence, an overlong "/" and an encoded surrogate.
    EXPECT_EQ(to_u32("a\x80z"), U"a\uFFFDz");
    // One U+FFFD is expected for each broken byte, not one for the sequence: two bytes of a cut
    // character give two, and the three bytes of an encoded surrogate give three.
    EXPECT_EQ(to_u32("\xE6\x97"), U"\uFFFD\uFFFD");
    EXPECT_EQ(to_u32("\xC0\xAF"), U"\uFFFD\uFFFD");
    EXPECT_EQ(to_u32("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
}

TEST(Unicode, DroppingIllFormedBytesKeepsEveryWholeCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string kept;
    };
    const Case cases[] = {
        {"well-formed text is kept as it is", "今日は😀 ok", "今日は😀 ok"},
        // A recogniser may end a text with the first half of a kanji (日 is E6 97 A5).
        {"a character cut at the end leaves nothing", "今日\xE6\x97", "今日"},
        {"a character cut at the start leaves nothing", "\x97\xA5本", "本"},
        {"a lone continuation byte between characters goes", "a\x80z", "az"},
        {"an overlong form goes", "\xC0\xAF/", "/"},
        {"an encoded surrogate goes", "x\xED\xA0\x80y", "xy"},
        {"nothing but broken bytes gives nothing", "\xFF\xFE", ""},
        {"a real replacement character stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    // The last row rules out decoding and then deleting every U+FFFD: EF BF BD is that character's
    // valid encoding and has to survive.
    for (const Case& c : cases) {
        EXPECT_EQ(drop_invalid_utf8(c.bytes), c.kept) << c.name;
    }
}

TEST(Unicode, UnencodableCodePointsBecomeReplacementCharacters) {
    // D800 is a surrogate and 110000 is one past the last code point, 10FFFF.
    EXPECT_EQ(to_utf8(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}

TEST(Unicode, WhitespaceIsExactlyTheTwentyNineCharacters) {
    int count = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        count += is_whitespace(c) ? 1 : 0;
    }
    // The sum is 5 (tab to carriage return) + 4 (1C to 1F) + 3 (space, 85, A0) + 1 (1680) + 11
    // (2000 to 200A) + 5 (2028, 2029, 202F, 205F, 3000).
    EXPECT_EQ(count, 29);
    for (const char32_t c : std::u32string(U"\t\n\v\f\r\x1C\x1F \u0085\u00A0\u1680\u2000\u200A"
                                           U"\u2028\u2029\u202F\u205F\u3000")) {
        EXPECT_TRUE(is_whitespace(c)) << static_cast<unsigned>(c);
    }
    EXPECT_FALSE(is_whitespace(U'\u200B'));  // zero-width space is not white space
}

TEST(Unicode, TrimAndPrefixCountCodePoints) {
    EXPECT_EQ(trim_whitespace_utf8("\u3000 日本\n"), "日本");
    EXPECT_EQ(first_code_points("日本語テキスト", 3), "日本語");
    EXPECT_EQ(first_code_points("ab", 5), "ab");
}

TEST(Unicode, RoundTripsUtf8AndReplacesBrokenBytes) {
    const std::string text = "マイク \xF0\x9F\x8E\xA4 Mic";
    EXPECT_EQ(to_utf8(to_u32(text)), text);
    EXPECT_EQ(to_u32("\xE3\x83"), U"\uFFFD\uFFFD");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(to_u32("a\xFF"
                     "b"),
              U"a\uFFFDb");
    EXPECT_EQ(to_u32("\xC0\x80"), U"\uFFFD\uFFFD");  // overlong
}

TEST(Unicode, WhitespaceIsTheUnicodeSet) {
    for (char32_t c : std::u32string(U"\t\n\v\f\r\x1C\x1D\x1E\x1F \x85\xA0\u1680\u2000\u200A\u2028"
                                     U"\u2029\u202F\u205F\u3000")) {
        EXPECT_TRUE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : std::u32string(U"a_-\u200B\u180E\uFEFF")) {
        EXPECT_FALSE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(trim_whitespace(U"\u3000 Mic \u00A0"), U"Mic");
}

TEST(Unicode, WordCharactersAreLettersDigitsAndUnderscore) {
    // U+0661 is an Arabic-Indic digit, so a test for ASCII digits would not be enough.
    for (char32_t c : std::u32string(U"aZ09_マ漢\u0661")) {
        EXPECT_TRUE(is_word_char(c));
    }
    for (char32_t c : std::u32string(U" -()\u3000")) {
        EXPECT_FALSE(is_word_char(c));
    }
}

TEST(Unicode, LowerCasingUsesTheFullMapping) {
    EXPECT_EQ(to_lower("USB Microphone (ÄÖÜ)"), "usb microphone (äöü)");
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot above
    // Sigma depends on its place: at the end of a word it becomes ς, even before a full stop,
    // while at the start of a word or standing alone it becomes σ.
    EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑΣ."), "οδος σας.");
    EXPECT_EQ(to_lower("Σ"), "σ");
    EXPECT_EQ(to_lower("ＡＢＣ"), "ａｂｃ");
    EXPECT_EQ(to_lower("マイク"), "マイク");
}

}  // namespace
}  // namespace mirelo
