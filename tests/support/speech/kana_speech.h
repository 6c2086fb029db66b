#pragma once
// Japanese test speech: the sentences of tests/speech/ja_kana_sentences.tsv and their sound as
// espeak-ng speaks them (16 kHz mono 16-bit, the format of a take). espeak-ng and sox must be on
// the PATH (scripts/install-deps).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirelo::testing {

struct KanaSentence {
    std::string spoken;                  // kana with spaces, as espeak-ng reads it
    std::string written;                 // as a user would type it: the reference for the CER
    std::vector<std::string> loanwords;  // katakana words a working recogniser keeps
};

// The sentences of a file in the layout of tests/speech/ja_kana_sentences.tsv; throws
// std::runtime_error when the file cannot be read or a line lacks a column.
std::vector<KanaSentence> read_kana_sentences(const std::filesystem::path& file);

// `kana` spoken by espeak-ng's Japanese voice; throws std::runtime_error when espeak-ng or sox
// fail.
std::vector<std::int16_t> spoken_by_espeak(const std::string& kana);

}  // namespace mirelo::testing
