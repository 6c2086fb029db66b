// The character error rate that the real-speech tests and the local engine's benchmark report.
#include <gtest/gtest.h>

#include "support/speech/character_error_rate.h"

namespace mirelo::testing {
namespace {

struct ErrorCase {
    const char* name;
    const char* reference;
    const char* recognised;
    std::size_t edits;
    std::size_t reference_length;
};

class CharacterErrorRate : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CharacterErrorRate, CountsTheEditsOverTheReference) {
    const ErrorCase& c = GetParam();
    const CharacterErrors errors = character_errors(c.reference, c.recognised);
    EXPECT_EQ(errors.edits, c.edits);
    EXPECT_EQ(errors.reference_length, c.reference_length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterErrorRate,
    ::testing::Values(
        ErrorCase{"the_same_text", "今日は晴れです。", "今日は晴れです。", 0, 7},
        // Punctuation, spaces and brackets are not characters of the text.
        ErrorCase{"punctuation_and_spaces_ignored", "今日は、晴れです。", "「今日は 晴れです」", 0,
                  7},
        ErrorCase{"one_substitution", "今日は晴れです", "今日は雨れです", 1, 7},
        ErrorCase{"one_deletion", "今日は晴れです", "今日晴れです", 1, 7},
        ErrorCase{"one_insertion", "今日は晴れです", "今日はよく晴れです", 2, 7},
        // Kana written for a kanji is an error per character: the rate is on the written form.
        ErrorCase{"kana_for_kanji", "十時", "じゅうじ", 4, 2},
        // NFKC: full-width digits, half-width katakana.
        ErrorCase{"width_forms_folded", "10時にｺｰﾋｰ", "１０時にコーヒー", 0, 8},
        ErrorCase{"the_long_vowel_mark_counts", "コーヒー", "コヒ", 2, 4},
        ErrorCase{"nothing_recognised", "メール", "", 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharacterErrorRate, OfASetIsTheRateOfItsSums) {
    CharacterErrors set;
    set += character_errors("あいうえお", "あいうえお");  // 0 of 5
    set += character_errors("か", "き");                  // 1 of 1
    EXPECT_DOUBLE_EQ(set.rate(), 1.0 / 6.0);
}

}  // namespace
}  // namespace mirelo::testing
