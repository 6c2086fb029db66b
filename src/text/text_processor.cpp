/*
 * Cleans dictated text in code points: process() decodes the UTF-8 once, passes the string through
 * the enabled steps, trims it and encodes it again. Fillers go first, then the gaps they leave,
 * then the punctuation, and the dictionary comes last, so the written forms it inserts are not
 * altered by the earlier steps. Dictionary replacement folds kana and letter width to find out
 * whether a reading occurs at all, then replaces its exact spellings one by one in the unfolded
 * text. The recognition prompt reads its entries through the same _parse_entry(), so both uses
 * accept the same ones. Apart from the filler table, built once, the helpers depend on their
 * arguments alone.
 */
#include "text/text_processor.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace mirelo {
namespace {

// Distance between the two kana blocks: "か" U+304B plus 96 (0x60) is "カ" U+30AB.
constexpr char32_t HIRA_TO_KATA = 96;
constexpr char32_t COMMA = U'、';
constexpr char32_t FULL_STOP = U'。';
constexpr char32_t LONG_VOWEL = U'ー';
constexpr std::size_t LOG_PREVIEW_CHARS = 30;
// The limits count valid entries and code points, the fixed prefix included. A cut prompt keeps
// 297 characters and gains "…", so it ends at 298, inside the limit of 300.
constexpr std::size_t PROMPT_MAX_SURFACES = 20;
constexpr std::size_t PROMPT_MAX_CHARS = 300;
constexpr std::size_t PROMPT_CUT_CHARS = 297;
constexpr std::u32string_view PROMPT_PREFIX = U"以下の語を優先して正式な表記で認識してください: ";
constexpr std::u32string_view PROMPT_SEPARATOR = U"、";

bool is_mark(char32_t c) {
    return c == COMMA || c == FULL_STOP;
}

bool is_ascii_alnum(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

// Position of a half-width letter or digit in the 62-character table, or -1.
int halfwidth_index(char32_t c) {
    if (c >= U'A' && c <= U'Z') {
        return static_cast<int>(c - U'A');
    }
    if (c >= U'a' && c <= U'z') {
        return 26 + static_cast<int>(c - U'a');
    }
    if (c >= U'0' && c <= U'9') {
        return 52 + static_cast<int>(c - U'0');
    }
    return -1;
}

// Uses the same order as halfwidth_index() (capitals 0-25, small letters 26-51, digits 52-61), so
// an index from one width can be handed to the other width's lookup. Full-width "５" U+FF15 gives
// 52 + 5 = 57, which halfwidth_at() turns into "5".
int fullwidth_index(char32_t c) {
    if (c >= 0xFF21 && c <= 0xFF3A) {
        return static_cast<int>(c - 0xFF21);
    }
    if (c >= 0xFF41 && c <= 0xFF5A) {
        return 26 + static_cast<int>(c - 0xFF41);
    }
    if (c >= 0xFF10 && c <= 0xFF19) {
        return 52 + static_cast<int>(c - 0xFF10);
    }
    return -1;
}

// Expects an index from 0 to 61. The -1 of the index functions must be filtered out first, as the
// width conversions do with their index >= 0 test.
char32_t halfwidth_at(int index) {
    if (index < 26) {
        return U'A' + static_cast<char32_t>(index);
    }
    if (index < 52) {
        return U'a' + static_cast<char32_t>(index - 26);
    }
    return U'0' + static_cast<char32_t>(index - 52);
}

char32_t fullwidth_at(int index) {
    if (index < 26) {
        return 0xFF21 + static_cast<char32_t>(index);
    }
    if (index < 52) {
        return 0xFF41 + static_cast<char32_t>(index - 26);
    }
    return 0xFF10 + static_cast<char32_t>(index - 52);
}

// Covers the hiragana and katakana blocks, "ー" included, and the main block of Chinese characters.
// "、" and "。" lie below these ranges at U+3001 and U+3002, so a bare "あの" before a mark counts as
// having no word after it.
bool is_kana_or_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
           (c >= 0x4E00 && c <= 0x9FFF);
}

// `pos` must not exceed text.size(): the subtraction is unsigned and would wrap to a huge value.
bool starts_with_at(std::u32string_view text, std::size_t pos, std::u32string_view word) {
    return text.size() - pos >= word.size() && text.compare(pos, word.size(), word) == 0;
}

// The end of the text, or the position of a line feed that ends it.
bool at_end_of_text(std::u32string_view text, std::size_t pos) {
    return pos == text.size() || (pos + 1 == text.size() && text[pos] == U'\n');
}

bool filler_condition_holds(FillerPattern::Condition condition, std::u32string_view text,
                            std::size_t pos) {
    using Condition = FillerPattern::Condition;
    // `pos` is the place after the word or its mark, so it can equal text.size(); the bound is
    // tested before the character is read.
    const bool whitespace_next = pos < text.size() && is_whitespace(text[pos]);
    switch (condition) {
        case Condition::always:
            return true;
        case Condition::followed_by_whitespace_or_end:
            return whitespace_next || at_end_of_text(text, pos);
        case Condition::followed_by_whitespace:
            return whitespace_next;
        case Condition::word_followed_by_non_kana_or_end:
            return pos == text.size() || !is_kana_or_cjk(text[pos]);
    }
    // Reached only by a value outside the enumerators; answering false leaves the text as it is.
    return false;
}

std::u32string json_text(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    // A missing key, a null and a number all come out as an empty string, which is what makes
    // entry_side() turn to the legacy key.
    if (it == entry.end() || !it->is_string()) {
        return {};
    }
    return to_u32(it->get_ref<const std::string&>());
}

// The value of `key`, or of `legacy_key` when that one is missing, null or empty; trimmed.
std::u32string entry_side(const Json& entry, const char* key, const char* legacy_key) {
    std::u32string value = json_text(entry, key);
    // Emptiness is tested before trimming. A value of white space alone therefore does not fall
    // back to the legacy key; it trims to nothing and _parse_entry() drops the entry.
    if (value.empty()) {
        value = json_text(entry, legacy_key);
    }
    return std::u32string(trim_whitespace(value));
}

// The characters of `variant`, sorted, for the guard of a non-ASCII variant.
std::u32string character_set(std::u32string_view variant) {
    std::u32string set(variant);
    // The sorting serves twice: std::unique removes only neighbouring duplicates, and
    // _replace_variant_guarded() looks characters up with a binary search.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

// Replaces each run of `c` of two or more by one `c`.
std::u32string squeeze(std::u32string_view text, char32_t c) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t ch : text) {
        if (ch == c && !out.empty() && out.back() == c) {
            continue;
        }
        out.push_back(ch);
    }
    return out;
}

// Removes the white space directly before and after each `mark`.
std::u32string strip_around(std::u32string_view text, char32_t mark) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == mark) {
            // White space before the mark has already been copied, so it is taken back from the
            // output; white space after it is skipped in the input. "A 、 B" becomes "A、B", and "、
            // 、" becomes "、、", ready for squeeze().
            while (!out.empty() && is_whitespace(out.back())) {
                out.pop_back();
            }
            out.push_back(mark);
            ++i;
            while (i < text.size() && is_whitespace(text[i])) {
                ++i;
            }
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// Each run made only of "、" and "。" that holds a "。" becomes one "。".
std::u32string merge_mixed_runs(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_mark(text[i])) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool has_full_stop = false;
        while (i < text.size() && is_mark(text[i])) {
            has_full_stop = has_full_stop || text[i] == FULL_STOP;
            ++i;
        }
        // "、。、" ends as one "。". A run of commas alone is copied unchanged; in _fix_punctuation()
        // squeeze() has already cut it to one.
        if (has_full_stop) {
            out.push_back(FULL_STOP);
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

// Rows are tried from the top and the first match wins, so "えーと" has to stand before "えー";
// otherwise "えーと" would lose "えー" and leave a stray "と". A row that demands the long-vowel mark
// sets both flags, because _match_filler_at() steps over the mark only when optional_long_vowel is
// true and rejects the row when requires_long_vowel is set alone.
std::vector<FillerPattern> build_filler_patterns() {
    using Condition = FillerPattern::Condition;
    // "あの" and "その" count as fillers with the long-vowel mark; bare, they are only fillers
    // where no word follows, so 'あの人' ("that person") and 'その後' ("after that") keep their
    // first word.
    return {
        {{U"えーと"}, false, false, Condition::always},
        {{U"えー"}, false, false, Condition::always},
        {{U"あの"}, true, true, Condition::always},
        {{U"あの"}, false, false, Condition::word_followed_by_non_kana_or_end},
        {{U"ええと"}, false, false, Condition::always},
        {{U"うーん"}, false, false, Condition::always},
        {{U"まあ", U"まぁ"}, false, false, Condition::followed_by_whitespace_or_end},
        {{U"なんか"}, false, false, Condition::followed_by_whitespace},
        {{U"その"}, true, true, Condition::always},
        {{U"その"}, false, false, Condition::word_followed_by_non_kana_or_end},
        {{U"ほら"}, false, false, Condition::followed_by_whitespace},
    };
}

}  // namespace

const std::vector<FillerPattern>& FILLER_PATTERNS() {
    // Built on the first call; the language makes this initialisation happen once even when
    // several threads arrive together. Each TextProcessor then takes its own copy.
    static const std::vector<FillerPattern> patterns = build_filler_patterns();
    return patterns;
}

TextProcessor::TextProcessor() : fillers_(FILLER_PATTERNS()) {}

std::string TextProcessor::process(const std::string& text,
                                   const TextProcessorOptions& options) const {
    if (text.empty()) {
        return text;
    }
    std::u32string work = to_u32(text);
    if (options.text_processing) {
        if (options.filler_removal) {
            // Taking out a filler can bring two gaps together: "今日 えーと 晴れ" is left with two
            // spaces, which the collapse makes one. With filler removal off, white-space runs
            // inside the text are not collapsed here.
            work = _collapse_whitespace_runs(_remove_fillers(work));
        }
        if (options.punctuation_fix) {
            work = _fix_punctuation(work);
        }
    }
    // Not governed by text_processing: the dictionary applies even when the clean-up is switched
    // off.
    if (options.term_dictionary) {
        work = _apply_term_dictionary(std::move(work), options.user_dictionary);
    }
    // The ends are trimmed whatever the switches say, so the result can differ from the input with
    // every option off.
    std::string result = to_utf8(trim_whitespace(work));
    // The level is checked first so that the previews are not built when nobody will see them.
    // They are cut by code points, which keeps long dictations out of the log.
    if (result != text && log_.enabled(spdlog::level::debug)) {
        log_.debug("テキスト整形: '%s' → '%s'", first_code_points(text, LOG_PREVIEW_CHARS).c_str(),
                   first_code_points(result, LOG_PREVIEW_CHARS).c_str());
    }
    return result;
}

// Returns how much to skip: the word, its long-vowel mark if the row allows one, and a following
// "、" or "。" where it may be taken. Conditions look forward from the word, never at what stands
// before `pos`. The result 0 can mean "no match" because the table holds no empty word.
std::size_t TextProcessor::_match_filler_at(std::u32string_view text, std::size_t pos) const {
    using Condition = FillerPattern::Condition;
    for (const FillerPattern& row : fillers_) {
        for (const std::u32string& word : row.words) {
            if (!starts_with_at(text, pos, word)) {
                continue;
            }
            std::size_t end = pos + word.size();
            // With the mark optional but absent, neither branch runs and the bare word goes on to
            // the condition.
            if (row.optional_long_vowel && end < text.size() && text[end] == LONG_VOWEL) {
                ++end;
            } else if (row.requires_long_vowel) {
                continue;
            }
            // Tested right after the word, before any mark is taken. "あの、人" gives 3, the comma
            // included, while "あの人" gives 0. In the general path below, the look-ahead would fail
            // on "人" after the comma and then succeed without it, leaving the comma behind.
            if (row.condition == Condition::word_followed_by_non_kana_or_end) {
                if (!filler_condition_holds(row.condition, text, end)) {
                    continue;
                }
                return (end < text.size() && is_mark(text[end]) ? end + 1 : end) - pos;
            }
            // The mark is taken when it is there; the look-ahead is tried with it, then without.
            if (end < text.size() && is_mark(text[end]) &&
                filler_condition_holds(row.condition, text, end + 1)) {
                // For "まあ、 そう" the space after the comma satisfies the row and 3 characters go.
                // For "まあ、そう" the look-ahead fails both after the comma and on it, so the word
                // stays.
                return end + 1 - pos;
            }
            if (filler_condition_holds(row.condition, text, end)) {
                return end - pos;
            }
        }
    }
    return 0;
}

std::u32string TextProcessor::_remove_fillers(std::u32string_view text) const {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // After a removal the next position is tried at once, so fillers in a row all disappear.
        // Otherwise one character is copied and the scan moves on by one.
        const std::size_t length = _match_filler_at(text, pos);
        if (length > 0) {
            pos += length;
        } else {
            out.push_back(text[pos]);
            ++pos;
        }
    }
    return out;
}

std::u32string TextProcessor::_apply_term_dictionary(std::u32string text,
                                                     const Json& dictionary) const {
    if (!dictionary.is_array() || dictionary.empty()) {
        return text;
    }
    // A folded copy used purely to test whether a reading occurs. It is trimmed, so its positions
    // need not match those in `text`; replacements search `text` itself.
    std::u32string normalized = _normalize_for_compare(text);
    for (const Json& entry : dictionary) {
        const auto parsed = _parse_entry(entry);
        if (!parsed) {
            continue;
        }
        const auto& [reading, surface] = *parsed;
        const std::u32string reading_form = _normalize_for_compare(reading);
        // All spellings tried below fold back to this same form. If the folded text lacks it, none
        // of them can occur and the entry is skipped without building them.
        if (reading_form.empty() || normalized.find(reading_form) == std::u32string::npos) {
            continue;
        }
        bool replaced_any = false;
        // Each spelling works on the text the previous one left, so the order of the spellings and
        // of the entries matters.
        for (const std::u32string& variant : _iter_replacement_variants(reading)) {
            auto [next, replaced] = _replace_variant_guarded(text, variant, surface);
            if (replaced) {
                text = std::move(next);
                replaced_any = true;
            }
        }
        // Later entries must be checked against the text as it now reads, written forms included;
        // with a stale copy, a reading that an earlier entry brought in would be missed.
        if (replaced_any) {
            normalized = _normalize_for_compare(text);
        }
    }
    return text;
}

std::string TextProcessor::get_initial_prompt(const Json& user_dictionary) const {
    std::vector<std::u32string> surfaces;
    if (!user_dictionary.is_array()) {
        return {};
    }
    for (const Json& entry : user_dictionary) {
        // Invalid entries do not count towards the limit: the prompt takes the first 20 valid ones
        // in stored order, duplicates included.
        if (surfaces.size() == PROMPT_MAX_SURFACES) {
            break;
        }
        if (auto parsed = _parse_entry(entry)) {
            surfaces.push_back(std::move(parsed->second));
        }
    }
    if (surfaces.empty()) {
        return {};
    }
    std::u32string prompt(PROMPT_PREFIX);
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        if (i > 0) {
            prompt.append(PROMPT_SEPARATOR);
        }
        prompt.append(surfaces[i]);
    }
    // Measured and cut before encoding, in code points, so the cut cannot split a UTF-8 sequence.
    // It may still fall inside a word.
    if (prompt.size() > PROMPT_MAX_CHARS) {
        prompt.resize(PROMPT_CUT_CHARS);
        prompt.push_back(U'…');
    }
    return to_utf8(prompt);
}

std::u32string _to_hiragana(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) {
        // Both kana ranges hold 86 characters in the same order, so the shift maps one to one and
        // the length stays the same.
        if (c >= 0x30A1 && c <= 0x30F6) {
            c -= HIRA_TO_KATA;
        }
    }
    return out;
}

std::u32string _to_katakana(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) {
        if (c >= 0x3041 && c <= 0x3096) {
            c += HIRA_TO_KATA;
        }
    }
    return out;
}

std::u32string _to_halfwidth_ascii(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) {
        // Goes through the shared index: "ｃ" U+FF43 gives 28, which is "c". Characters outside the
        // table give -1 and stay.
        if (const int index = fullwidth_index(c); index >= 0) {
            c = halfwidth_at(index);
        }
    }
    return out;
}

std::u32string _to_fullwidth_ascii(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) {
        if (const int index = halfwidth_index(c); index >= 0) {
            c = fullwidth_at(index);
        }
    }
    return out;
}

std::u32string _normalize_for_compare(std::u32string_view text) {
    // Letter case is not folded, so "API" and "api" remain different readings.
    const std::u32string folded = _to_halfwidth_ascii(_to_hiragana(text));
    return std::u32string(trim_whitespace(folded));
}

std::vector<std::u32string> _iter_replacement_variants(std::u32string_view reading) {
    const std::u32string hiragana = _to_hiragana(reading);
    const std::u32string katakana = _to_katakana(hiragana);
    // Kana form and letter width are combined because a reading may mix both. "くろ" yields two
    // distinct spellings, "くろ" and "クロ"; "API" yields "API" and "ＡＰＩ"; a reading in Chinese
    // characters alone yields one.
    const std::array<std::u32string, 9> candidates = {
        std::u32string(reading),
        hiragana,
        katakana,
        _to_halfwidth_ascii(reading),
        _to_fullwidth_ascii(reading),
        _to_halfwidth_ascii(hiragana),
        _to_fullwidth_ascii(hiragana),
        _to_halfwidth_ascii(katakana),
        _to_fullwidth_ascii(katakana),
    };
    std::vector<std::u32string> variants;
    for (const std::u32string& candidate : candidates) {
        // A linear search rather than a set keeps the order, with the reading as typed in front.
        if (!candidate.empty() &&
            std::find(variants.begin(), variants.end(), candidate) == variants.end()) {
            variants.push_back(candidate);
        }
    }
    return variants;
}

std::optional<std::pair<std::u32string, std::u32string>> _parse_entry(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    // Each side picks its key independently, so an entry with "reading" and "to" is accepted as
    // well.
    std::u32string reading = entry_side(entry, "reading", "from");
    std::u32string surface = entry_side(entry, "surface", "to");
    if (reading.empty() || surface.empty()) {
        return std::nullopt;
    }
    return std::make_pair(std::move(reading), std::move(surface));
}

std::pair<std::u32string, bool> _replace_variant_guarded(std::u32string_view text,
                                                         std::u32string_view variant,
                                                         std::u32string_view surface) {
    // An empty variant must stop here: find() would report it at the search position itself, and a
    // replacement there would not move the search forward, so the loop could run forever.
    if (variant.empty() || text.find(variant) == std::u32string_view::npos) {
        return {std::u32string(text), false};
    }
    // For the variant "AI", the text "AI MAIL" has its first word replaced, but the "AI" inside
    // "MAIL" touches letters and stays. A variant with any other character is guarded by its own
    // characters: "はな" is replaced in "はなが" but not in "はなは".
    const bool ascii_variant = std::all_of(variant.begin(), variant.end(), is_ascii_alnum);
    const std::u32string guard_set = ascii_variant ? std::u32string() : character_set(variant);
    const auto is_guarded = [&](char32_t c) {
        return ascii_variant ? is_ascii_alnum(c)
                             : std::binary_search(guard_set.begin(), guard_set.end(), c);
    };

    std::u32string out;
    out.reserve(text.size());
    bool replaced = false;
    std::size_t copied = 0;  // text[0, copied) is already in `out`
    std::size_t search = 0;
    while (true) {
        const std::size_t found = text.find(variant, search);
        if (found == std::u32string_view::npos) {
            break;
        }
        const std::size_t after = found + variant.size();
        // Neighbours are read from the original text, not from `out`, so an inserted surface never
        // blocks or permits the next match. In "はなはな" each "はな" touches the other, and neither is
        // replaced.
        const bool clear_before = found == 0 || !is_guarded(text[found - 1]);
        const bool clear_after = after == text.size() || !is_guarded(text[after]);
        if (clear_before && clear_after) {
            out.append(text.substr(copied, found - copied));
            out.append(surface);
            copied = after;
            search = after;
            replaced = true;
        } else {
            // Advancing by one instead of the variant's length lets an overlapping occurrence be
            // tested too. `copied` stays put, so the rejected characters are carried over with the
            // next append.
            search = found + 1;
        }
    }
    out.append(text.substr(copied));
    return {std::move(out), replaced};
}

std::u32string _collapse_whitespace_runs(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_whitespace(text[i])) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_whitespace(text[end])) {
            ++end;
        }
        // A lone white-space character keeps its own kind; a longer run becomes one U+0020
        // whatever it was made of.
        if (end - i >= 2) {
            out.push_back(U' ');
        } else {
            out.push_back(text[i]);
        }
        i = end;
    }
    return out;
}

std::u32string _fix_punctuation(std::u32string_view text) {
    // Stripping comes first because marks parted by white space must become neighbours before the
    // runs are reduced. "はい 、 。次" turns into "はい、。次", and the merge makes it "はい。次".
    std::u32string out = strip_around(text, COMMA);
    out = strip_around(out, FULL_STOP);
    out = squeeze(out, COMMA);
    out = squeeze(out, FULL_STOP);
    return merge_mixed_runs(out);
}

}  // namespace mirelo
