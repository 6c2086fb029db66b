#pragma once
// TextProcessor turns the raw text of the speech service into the text that is pasted: filler
// words out, the Japanese comma and full stop repaired, readings of the user dictionary replaced
// by their written forms. The same dictionary gives the recognition prompt.
//
// It keeps no mutable state: the switches and the dictionary come with every call (the caller
// reads them from the settings each time, so a saved change applies to the next dictation), and
// the filler matcher built at construction is only read afterwards, so one instance serves any
// number of threads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/logging.h"

namespace mirelo {

using Json = nlohmann::ordered_json;

// One row of the filler table: any of `words`, then what may follow it and when it is removed.
struct FillerPattern {
    enum class Condition {
        always,
        followed_by_whitespace_or_end,     // looked at after the optional mark, not removed
        followed_by_whitespace,            // looked at after the optional mark, not removed
        word_followed_by_non_kana_or_end,  // looked at directly after the word
    };
    std::vector<std::u32string> words;
    bool optional_long_vowel = false;  // an optional "ー" directly after the word
    bool requires_long_vowel = false;  // the "ー" must be there
    Condition condition = Condition::always;
};

// The filler table, in the order in which the rows are tried at each position.
const std::vector<FillerPattern>& FILLER_PATTERNS();

// The switches and the dictionary one clean-up follows.
struct TextProcessorOptions {
    bool text_processing = true;  // off: neither fillers nor punctuation are touched
    bool filler_removal = true;
    bool punctuation_fix = true;
    bool term_dictionary = true;
    // The entries as stored, each {"reading", "surface"} or {"from", "to"}; others are skipped.
    Json user_dictionary = Json::array();
};

class TextProcessor {
  public:
    // Builds the filler matcher.
    TextProcessor();

    // The cleaned text; an empty text comes back unchanged.
    std::string process(const std::string& text, const TextProcessorOptions& options) const;
    // The recognition hint built from the dictionary, or "" when it holds no valid entry.
    std::string get_initial_prompt(const Json& user_dictionary) const;

  private:
    // Length of the filler that starts at `pos`, or 0 when no row matches there.
    std::size_t _match_filler_at(std::u32string_view text, std::size_t pos) const;
    std::u32string _remove_fillers(std::u32string_view text) const;
    std::u32string _apply_term_dictionary(std::u32string text, const Json& dictionary) const;

    std::vector<FillerPattern> fillers_;
    Logger log_{"text_processor"};
};

// Katakana U+30A1-U+30F6 moved down to hiragana; everything else (the "ー" too) unchanged.
std::u32string _to_hiragana(std::u32string_view text);
// Hiragana U+3041-U+3096 moved up to katakana.
std::u32string _to_katakana(std::u32string_view text);
// The 62 full-width letters and digits made half-width; nothing else changes.
std::u32string _to_halfwidth_ascii(std::u32string_view text);
// The 62 half-width letters and digits made full-width; nothing else changes.
std::u32string _to_fullwidth_ascii(std::u32string_view text);
// Katakana to hiragana, full-width letters and digits to half-width, white space trimmed.
std::u32string _normalize_for_compare(std::u32string_view text);
// The one to nine distinct, non-empty spellings of a reading, in the order they are tried.
std::vector<std::u32string> _iter_replacement_variants(std::u32string_view reading);
// (reading, surface) of a dictionary entry in the current or the legacy form, or nothing when
// the entry is not a map or either side is blank.
std::optional<std::pair<std::u32string, std::u32string>> _parse_entry(const Json& entry);
// Replaces each occurrence of `variant` that does not touch a character of the same kind (ASCII
// letters and digits for an ASCII variant, else the variant's own characters) by `surface`,
// exactly as typed. Returns the new text and whether anything was replaced.
std::pair<std::u32string, bool> _replace_variant_guarded(std::u32string_view text,
                                                         std::u32string_view variant,
                                                         std::u32string_view surface);
// Every run of two or more white-space characters made one space.
std::u32string _collapse_whitespace_runs(std::u32string_view text);
// The five punctuation repairs around "、" and "。".
std::u32string _fix_punctuation(std::u32string_view text);

}  // namespace mirelo
