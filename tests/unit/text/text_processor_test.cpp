/*
 * Checks the clean-up of recognised text and the prompt made from the user dictionary. The first
 * table runs whole texts through TextProcessor::process with options read from fake settings; its
 * rows show that fillers go before the dictionary is applied. The tests after it take the
 * replacement apart: _parse_entry reads an entry, _iter_replacement_variants lists the spellings
 * to look for, and _replace_variant_guarded swaps in the surface where a match stands free. The
 * prompt tests pass the same kind of entries to get_initial_prompt, which limits both their count
 * and the length of the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/text_processor_options.h"
#include "base/unicode.h"
#include "support/fake_settings.h"
#include "support/log_capture.h"
#include "text/text_processor.h"

namespace mirelo {
namespace {

using testing::FakeSettings;

// Builds an entry in the current form. Rows for the legacy form spell out from and to themselves.
Json entry(const std::string& reading, const std::string& surface) {
    return Json{{"reading", reading}, {"surface", surface}};
}

struct ProcessCase {
    const char* name;
    std::string input;
    std::string expected;
    // Stored even when empty, so no row depends on the default user_dictionary.
    Json dictionary = Json::array();
    Json switches = Json::object();  // settings that differ from the defaults
};

std::string process_with(const ProcessCase& c) {
    FakeSettings settings;
    settings.put("user_dictionary", c.dictionary);
    for (const auto& [key, value] : c.switches.items()) {
        settings.put(key, value);
    }
    return TextProcessor().process(c.input, text_processor_options(settings));
}

// The rows fix some orders that are easy to upset. Fillers go before the dictionary runs: in
// "えーあいの技術" the "えー" is removed, and the reading "えーあい" is no longer there to match. Entries run
// one after another on the changed text, so いち becomes ONE and then 1番. enable_text_processing
// turns off the clean-up only; the dictionary has its own switch. A run of 、 and 。 that holds a
// full stop becomes one full stop, a run of commas one comma.
const std::vector<ProcessCase>& process_cases() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<ProcessCase> cases = {
        {"an empty text comes back as it is", "", ""},
        {"eto with a comma goes", "えーと、今日は", "今日は"},
        {"ano with a long vowel and comma goes", "あのー、それは", "それは"},
        {"a bare ano before a comma goes with the comma", "あの、それは", "それは"},
        {"ano before a word stays", "あの人", "あの人"},
        {"ano before a kanji stays", "あの時", "あの時"},
        {"ano at the end goes", "それはあの", "それは"},
        {"ano before a space goes", "あの 今日", "今日"},
        {"sono before a kanji stays", "その後、山田部長に", "その後、山田部長に"},
        {"sono before kana stays", "そのまま", "そのまま"},
        {"sono before a kanji stays in mid-text", "では、その時は", "では、その時は"},
        {"sono with a long vowel goes even before a word", "そのー時は", "時は"},
        {"sono with a long vowel and comma goes", "そのー、それは", "それは"},
        {"a bare sono before a comma goes with the comma", "その、それは", "それは"},
        {"sono before a space goes", "その 今日", "今日"},
        {"sono before a Latin letter goes", "そのAPI", "API"},
        {"sono at the end goes", "それはその", "それは"},
        {"uun with a full stop goes", "うーん。そうですね", "そうですね"},
        {"maa before a word stays", "まあいいか", "まあいいか"},
        {"maa before a space goes", "まあ いいか", "いいか"},
        {"maa with small a at the end goes", "それでまぁ", "それで"},
        {"maa with a mark before a space goes with the mark", "まあ、 いいか", "いいか"},
        {"maa with a mark before a word stays", "まあ、いいか", "まあ、いいか"},
        {"nanka before a space goes", "なんか 変", "変"},
        {"nanka before a word stays", "なんか変", "なんか変"},
        {"nanka at the end stays", "変なんか", "変なんか"},
        {"hora before a space goes", "ほら 見て", "見て"},
        {"hora before a word stays", "ほらね", "ほらね"},
        {"ee at the start of eeto is taken whole", "ええと、はい", "はい"},
        {"the dictionary cannot match a reading whose start is a filler", "えーあいの技術",
         "あいの技術", Json::array({entry("えーあい", "AI")})},
        {"white-space runs become one space", "えーと  今日は   晴れ", "今日は 晴れ"},
        {"a single line feed stays", "今日は\n晴れ", "今日は\n晴れ"},
        {"spaces around the comma and double full stops", "今日は 、 晴れ。。", "今日は、晴れ。"},
        {"a mixed run with a full stop becomes a full stop", "はい、。、", "はい。"},
        {"eeto then marks leaves one full stop", "ええと。。、明日", "。明日"},
        {"double commas become one", "はい、、、そう", "はい、そう"},
        {"full-width and ASCII punctuation are left alone", "はい，，．．a,,b..！！？？",
         "はい，，．．a,,b..！！？？"},
        {"ideographic spaces at the ends are trimmed", "\u3000今日\u3000", "今日"},
        {"the katakana variant of a reading matches", "クラウドで保存", "Cloudで保存",
         Json::array({entry("くらうど", "Cloud")})},
        {"an occurrence touching the reading's own characters stays", "かわかわ", "かわかわ",
         Json::array({entry("かわ", "川")})},
        {"an ASCII reading inside a word stays", "aiと email", "AIと email",
         Json::array({entry("ai", "AI")})},
        {"matching is case-sensitive", "AIと", "AIと", Json::array({entry("ai", "エーアイ")})},
        {"the full-width variant matches", "ＡＩの話", "エーアイの話",
         Json::array({entry("AI", "エーアイ")})},
        {"a legacy entry works like the current form", "ギットハブで公開", "GitHubで公開",
         Json::array({Json{{"from", "ぎっとはぶ"}, {"to", "GitHub"}}})},
        {"an empty reading falls back to the legacy one", "クラウド", "Cloud",
         Json::array({Json{{"reading", ""}, {"from", "くらうど"}, {"surface", "Cloud"}}})},
        {"a blank reading makes the entry invalid", "クラウド", "クラウド",
         Json::array({Json{{"reading", "  "}, {"from", "くらうど"}, {"surface", "Cloud"}}})},
        {"entries that are not maps are skipped", "クラウド", "Cloud",
         Json::array({42, "くらうど", nullptr, entry("くらうど", "Cloud")})},
        {"a surface with backslashes and group references is inserted as typed", "パスを開く",
         R"(C:\temp\1 $0 \g<0>を開く)", Json::array({entry("ぱす", R"(C:\temp\1 $0 \g<0>)")})},
        {"a later entry sees the surface an earlier one inserted", "いちです", "1番です",
         Json::array({entry("いち", "ONE"), entry("ONE", "1番")})},
        {"long vowels are not folded", "コオヒイ", "コオヒイ",
         Json::array({entry("こーひー", "珈琲")})},
        {"with clean-up off the dictionary still applies", "えーと、、クラウド", "えーと、、Cloud",
         Json::array({entry("くらうど", "Cloud")}), Json{{"enable_text_processing", false}}},
        {"with the dictionary off nothing is replaced", "えーと、クラウド", "クラウド",
         Json::array({entry("くらうど", "Cloud")}), Json{{"enable_term_dictionary", false}}},
        {"with filler removal off only punctuation is repaired", "えーと、、今日", "えーと、今日",
         Json::array(), Json{{"enable_filler_removal", false}}},
        {"with punctuation repair off only fillers go", "えーと、今日は 、 晴れ。。",
         "今日は 、 晴れ。。", Json::array(), Json{{"enable_punctuation_fix", false}}},
        {"a dictionary of the wrong type is ignored", "クラウド", "クラウド", Json("くらうど")},
    };
    return cases;
}

class ProcessTable : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessTable, GivesTheCleanedText) {
    EXPECT_EQ(process_with(GetParam()), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessTable, ::testing::ValuesIn(process_cases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(TextProcessor, ReadsTheSettingsAtEveryCall) {
    FakeSettings settings;
    // One processor serves all three calls while the settings change, so a dictionary or switch
    // remembered from an earlier call would show.
    const TextProcessor processor;
    const auto process = [&](const std::string& text) {
        return processor.process(text, text_processor_options(settings));
    };
    EXPECT_EQ(process("クラウド"), "クラウド");
    settings.put("user_dictionary", Json::array({entry("くらうど", "Cloud")}));
    EXPECT_EQ(process("クラウド"), "Cloud");
    // The entry is still stored; the switch alone stops it.
    settings.put("enable_term_dictionary", false);
    EXPECT_EQ(process("クラウド"), "クラウド");
}

TEST(TextProcessor, AChangedTextIsLoggedWithTheFirstThirtyCharactersOfEachSide) {
    testing::LogCapture log("text_processor");
    const TextProcessor processor;
    // The default options must remove fillers, or the texts below would pass unchanged and nothing
    // be logged.
    const TextProcessorOptions options;
    const std::string tail = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ";  // 30
    processor.process("えーと、" + tail + "まみむ", options);
    // "えーと、" is 4 characters, so 26 of the tail fill up the 30 on the left. On the right the
    // filler is gone and the 30 are the whole tail; まみむ is cut off on both sides.
    EXPECT_TRUE(log.contains("[debug] テキスト整形: 'えーと、" +
                             to_utf8(to_u32(tail).substr(0, 26)) + "' → '" + tail + "'"));
    // Counted here, so that the line above is left out: of the two calls that follow, only the
    // changed text may add one.
    const std::size_t lines = log.lines().size();
    processor.process("そのーまま", options);  // "そのー" is a filler: changed
    processor.process("今日は晴れ", options);
    EXPECT_EQ(log.lines().size(), lines + 1);
}

TEST(TextProcessor, TheFillerTableHasElevenRows) {
    EXPECT_EQ(FILLER_PATTERNS().size(), 11u);
}

// An expected list fixes the order too, because the vectors are compared item by item.
struct VariantCase {
    std::u32string reading;
    std::vector<std::u32string> expected;
};

class VariantTable : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantTable, AreDistinctAndInOrder) {
    EXPECT_EQ(_iter_replacement_variants(GetParam().reading), GetParam().expected)
        << to_utf8(GetParam().reading);
}

// The reading comes first, then forms with one conversion, then forms with both kana and width
// converted. For "AＢカ" these are hiragana, half width and full width, then half width with
// hiragana and full width with hiragana. A conversion that changes nothing is dropped, so "ー"
// yields itself alone, and an empty reading yields no variant.
INSTANTIATE_TEST_SUITE_P(
    Readings, VariantTable,
    ::testing::Values(VariantCase{U"くらうど", {U"くらうど", U"クラウド"}},
                      VariantCase{U"クラウド", {U"クラウド", U"くらうど"}},
                      VariantCase{U"AI", {U"AI", U"ＡＩ"}}, VariantCase{U"ａｉ", {U"ａｉ", U"ai"}},
                      VariantCase{U"ＡＩかな", {U"ＡＩかな", U"ＡＩカナ", U"AIかな", U"AIカナ"}},
                      VariantCase{U"AＢカ",
                                  {U"AＢカ", U"AＢか", U"ABカ", U"ＡＢカ", U"ABか", U"ＡＢか"}},
                      VariantCase{U"ー", {U"ー"}}, VariantCase{U"", {}}));

struct GuardCase {
    const char* name;
    std::u32string text;
    std::u32string variant;
    std::u32string surface;
    std::u32string expected;
    bool replaced;
};

class GuardTable : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTable, ReplacesOnlyFreeOccurrences) {
    const GuardCase& c = GetParam();
    const auto [text, replaced] = _replace_variant_guarded(c.text, c.variant, c.surface);
    // Converted to UTF-8 so that a failure prints readable text.
    EXPECT_EQ(to_utf8(text), to_utf8(c.expected)) << c.name;
    EXPECT_EQ(replaced, c.replaced) << c.name;
}

// A match stays put if a neighbour is one of the variant's own characters: in "かわかわ" the first かわ
// is followed by か and the second preceded by わ. An ASCII variant is also blocked by an ASCII
// letter or digit beside it, but not by an underscore or é. Neighbours are judged on the text as
// it was before any replacement, so in "ababa" the two overlapping aba are each blocked by a b.
INSTANTIATE_TEST_SUITE_P(
    Rules, GuardTable,
    ::testing::Values(
        GuardCase{"an empty variant", U"かわ", U"", U"川", U"かわ", false},
        GuardCase{"a missing variant", U"かわ", U"やま", U"山", U"かわ", false},
        GuardCase{"touching its own characters", U"かわかわ", U"かわ", U"川", U"かわかわ", false},
        GuardCase{"free kana", U"かわで", U"かわ", U"川", U"川で", true},
        GuardCase{"every free occurrence, judged on the text before", U"かわ かわ", U"かわ", U"川",
                  U"川 川", true},
        GuardCase{"kana after an ASCII letter", U"Aかわ", U"かわ", U"川", U"A川", true},
        GuardCase{"ASCII at the start of a word", U"aiと email", U"ai", U"AI", U"AIと email", true},
        GuardCase{"ASCII inside a word", U"email", U"ai", U"AI", U"email", false},
        GuardCase{"ASCII before a digit", U"ai1", U"ai", U"AI", U"ai1", false},
        GuardCase{"ASCII before an underscore", U"ai_x", U"ai", U"AI", U"AI_x", true},
        GuardCase{"ASCII after a non-ASCII letter", U"éai", U"ai", U"AI", U"éAI", true},
        GuardCase{"full-width letters touching each other", U"ＡＩＡＩ", U"ＡＩ", U"x", U"ＡＩＡＩ",
                  false},
        GuardCase{"full-width letters next to ASCII", U"AＡＩ", U"ＡＩ", U"エーアイ", U"Aエーアイ",
                  true},
        GuardCase{"overlapping occurrences", U"ababa", U"aba", U"x", U"ababa", false},
        GuardCase{"a surface with escapes", U"ぱす", U"ぱす", U"C:\\1 $0 \\g<0>",
                  U"C:\\1 $0 \\g<0>", true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// Characters outside the ranges must come through unchanged: ヷ, ー and half-width ｸ are not turned
// into hiragana, ゝ is left as it is, and the width functions convert letters and digits only, so ！
// and the spaces stay.
TEST(KanaAndWidth, ConvertExactlyTheirRanges) {
    EXPECT_EQ(_to_hiragana(U"ァヶヷーｸ"), U"ぁゖヷーｸ");
    EXPECT_EQ(_to_katakana(U"ぁゖゝー"), U"ァヶゝー");
    EXPECT_EQ(_to_halfwidth_ascii(U"ＡＺａｚ０９！　"), U"AZaz09！　");
    EXPECT_EQ(_to_fullwidth_ascii(U"AZaz09! "), U"ＡＺａｚ０９! ");
}

// The ends are trimmed as well, the ideographic space included. Case is kept, and half-width
// katakana is not folded, so ｸﾗｳﾄﾞ does not compare equal to くらうど.
TEST(KanaAndWidth, ComparisonFormFoldsKanaAndWidthOnly) {
    EXPECT_EQ(_normalize_for_compare(U"\u3000クラウド "), U"くらうど");
    EXPECT_EQ(_normalize_for_compare(U"ＡｂＣ１"), U"AbC1");
    EXPECT_EQ(_normalize_for_compare(U"コーヒー"), U"こーひー");
    EXPECT_EQ(_normalize_for_compare(U"ｸﾗｳﾄﾞ"), U"ｸﾗｳﾄﾞ");
}

// Each half falls back on its own: a null reading takes from, and an empty surface takes to, even
// if the other half is in the current form. White space is different: as the process table shows,
// a blank reading does not reach from, and the entry is refused.
TEST(ParseEntry, TakesTheCurrentThenTheLegacyForm) {
    using Pair = std::pair<std::u32string, std::u32string>;
    EXPECT_EQ(_parse_entry(entry(" くらうど ", "Cloud\n")), Pair(U"くらうど", U"Cloud"));
    EXPECT_EQ(_parse_entry(Json{{"from", "a"}, {"to", "b"}}), Pair(U"a", U"b"));
    EXPECT_EQ(_parse_entry(Json{{"reading", nullptr}, {"from", "a"}, {"surface", "b"}}),
              Pair(U"a", U"b"));
    EXPECT_EQ(_parse_entry(Json{{"reading", "a"}, {"surface", ""}, {"to", "c"}}), Pair(U"a", U"c"));
    EXPECT_FALSE(_parse_entry(Json{{"reading", "a"}}));
    EXPECT_FALSE(_parse_entry(Json{{"reading", "a"}, {"surface", "\u3000"}}));
    EXPECT_FALSE(_parse_entry(Json::array({"a", "b"})));
    EXPECT_FALSE(_parse_entry(Json("a")));
    EXPECT_FALSE(_parse_entry(Json{{"reading", 5}, {"surface", "b"}}));
}

// Its 25 characters are part of the length that the limit below counts.
const std::string PROMPT_PREFIX = "以下の語を優先して正式な表記で認識してください: ";

std::string prompt_for(const Json& dictionary) {
    return TextProcessor().get_initial_prompt(dictionary);
}

TEST(InitialPrompt, IsEmptyWithoutValidEntries) {
    EXPECT_EQ(to_u32(PROMPT_PREFIX).size(), 25u);
    EXPECT_EQ(prompt_for(Json::array()), "");
    EXPECT_EQ(prompt_for(Json::array({42, entry("a", " ")})), "");
}

TEST(InitialPrompt, JoinsValidSurfacesInOrderWithRepeats) {
    // The 7 is skipped without leaving an empty place or a doubled separator, and the second
    // GitHub is kept.
    EXPECT_EQ(
        prompt_for(Json::array({entry("a", "GitHub"), 7, entry("b", "川"), entry("c", "GitHub")})),
        PROMPT_PREFIX + "GitHub、川、GitHub");
}

// The first 20 surfaces with their separators come to 25 + 51 + 19 = 95 characters, so the count
// limit is what cuts here and not the length limit.
TEST(InitialPrompt, KeepsTheFirstTwentySurfaces) {
    Json dictionary = Json::array();
    std::string expected = PROMPT_PREFIX;
    for (int i = 1; i <= 25; ++i) {
        dictionary.push_back(entry("r", "s" + std::to_string(i)));
        if (i <= 20) {
            expected += (i > 1 ? "、" : "") + std::string("s") + std::to_string(i);
        }
    }
    EXPECT_EQ(prompt_for(dictionary), expected);
}

TEST(InitialPrompt, CutsAPromptOverThreeHundredCharactersToTwoNinetyEight) {
    const std::u32string exactly =
        to_u32(prompt_for(Json::array({entry("r", std::string(275, 'x'))})));
    // 25 for the prefix and 275 for the surface make 300, the longest prompt that is left whole.
    EXPECT_EQ(exactly.size(), 300u);
    EXPECT_EQ(exactly.back(), U'x');

    // Multi-byte surfaces, so a cut by bytes instead of characters would show.
    std::string surface;
    for (int i = 0; i < 276; ++i) {
        surface += "語";
    }
    const std::u32string cut = to_u32(prompt_for(Json::array({entry("r", surface)})));
    // 25 + 276 makes 301, one too many. A cut prompt keeps 297 characters and gets an ellipsis, so
    // it ends up at 298 and not at 300.
    EXPECT_EQ(cut.size(), 298u);
    EXPECT_EQ(cut.back(), U'…');
    EXPECT_EQ(cut.substr(0, 297), to_u32(PROMPT_PREFIX + surface).substr(0, 297));
}

}  // namespace
}  // namespace mirelo
