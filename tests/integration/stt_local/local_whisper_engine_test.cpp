// The local engine with a real whisper.cpp model on real (synthetic) speech: Japanese written in
// kana and spoken by espeak-ng, recognised by the tiny model, and the whole kana sentence set by
// a model good enough for Japanese (KANA_SET_MODEL). The models come from the folder
// MIRELO_TEST_MODELS_DIR (files named ggml-<name>.bin, as the program downloads them); without it
// every test here skips, loudly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/unicode.h"
#include "stt/local/local_whisper_engine.h"
#include "support/log_capture.h"
#include "support/speech/character_error_rate.h"
#include "support/speech/kana_speech.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int RATE = 16000;
// Generous bounds for waits that end as soon as the awaited thing happens.
constexpr auto LOAD_LIMIT = 60s;

std::optional<fs::path> models_directory() {
    const char* folder = std::getenv("MIRELO_TEST_MODELS_DIR");
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    return fs::path(folder);
}

std::optional<fs::path> model_file(const std::string& name) {
    const auto folder = models_directory();
    if (!folder) {
        return std::nullopt;
    }
    const fs::path file = *folder / ("ggml-" + name + ".bin");
    return fs::exists(file) ? std::optional<fs::path>(file) : std::nullopt;
}

#define REQUIRE_MODEL(file, name)                                                                \
    const std::optional<fs::path> file = model_file(name);                                       \
    if (!file) {                                                                                 \
        GTEST_SKIP() << "\n\n*** NO MODEL: set MIRELO_TEST_MODELS_DIR to a folder holding ggml-" \
                     << (name) << ".bin (mirelo --download-model " << (name)                     \
                     << "); the local engine was NOT tested ***\n";                              \
    }

class TempFolder {
  public:
    TempFolder() {
        static std::atomic<int> made{0};
        path_ = fs::temp_directory_path() /
                ("mirelo_local_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// `kana` spoken by espeak-ng, as 16 kHz mono samples.
std::vector<std::int16_t> speech(const std::string& kana) {
    return testing::spoken_by_espeak(kana);
}

std::vector<std::int16_t> silence(double seconds) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * RATE), 0);
}

std::vector<std::int16_t> joined(std::initializer_list<std::vector<std::int16_t>> parts) {
    std::vector<std::int16_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// "It will rain tomorrow", which the tiny model writes with kanji: 明日は雨が降るでしょう.
const std::vector<std::int16_t>& greeting() {
    static const std::vector<std::int16_t> samples = speech("あした は あめ が ふる でしょう。");
    return samples;
}

bool is_kana_or_kanji(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF);
}

int japanese_characters(const std::string& text) {
    const std::u32string decoded = to_u32(text);
    return static_cast<int>(std::count_if(decoded.begin(), decoded.end(), is_kana_or_kanji));
}

int latin_letters(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }));
}

LocalEngineOptions options_for(const fs::path& file) {
    LocalEngineOptions options;
    options.model_file = file;
    options.model_name = "whisper tiny";
    options.threads = 2;
    return options;
}

// Runs `work` on a thread of its own; the test joins it.
class Background {
  public:
    explicit Background(std::function<void()> work) : thread_(std::move(work)) {}
    ~Background() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void join() { thread_.join(); }

  private:
    std::thread thread_;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- recognition ----

struct LanguageCase {
    const char* name;
    std::optional<std::string> language;
    const char* kana;
};

class RecognisesJapanese : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(RecognisesJapanese, KanaSpeechAsJapaneseText) {
    REQUIRE_MODEL(file, "tiny");
    const LanguageCase& c = GetParam();
    const std::vector<std::int16_t> take = speech(c.kana);
    LocalWhisperEngine engine(options_for(*file));
    testing::LogCapture log("stt_engine");
    ::testing::internal::CaptureStderr();
    const Transcription heard = engine.transcribe(take, c.language, "");
    const std::string written_to_stderr = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(heard.text.empty());
    EXPECT_EQ(drop_invalid_utf8(heard.text), heard.text) << "valid UTF-8";
    EXPECT_EQ(trim_whitespace_utf8(heard.text), heard.text);
    // Japanese, not a translation into English.
    EXPECT_GE(japanese_characters(heard.text), 4) << heard.text;
    EXPECT_EQ(latin_letters(heard.text), 0) << heard.text;
    EXPECT_EQ(heard.sent_bytes, 0u) << "nothing leaves the machine";
    EXPECT_TRUE(log.contains("[Local STT] ")) << "the recognition line";
    // whisper.cpp's own lines reach the log at DEBUG, and nothing reaches the console.
    bool library_lines = false;
    for (const auto& line : log.records()) {
        if (line.message.rfind("[whisper.cpp] ", 0) == 0) {
            library_lines = true;
            EXPECT_EQ(line.level, spdlog::level::debug) << line.message;
        }
    }
    EXPECT_TRUE(library_lines);
    EXPECT_EQ(written_to_stderr, "");
    std::printf("tiny heard (%s): %s\n", c.name, heard.text.c_str());
}

// With "auto" the model names the language itself; tiny does so reliably for this sentence
// only, so the row shows that a detected language is transcribed, not translated.
INSTANTIATE_TEST_SUITE_P(
    Languages, RecognisesJapanese,
    ::testing::Values(LanguageCase{"fixed_ja", "ja", "あした は あめ が ふる でしょう。"},
                      LanguageCase{"auto_detects_but_transcribes", std::nullopt,
                                   "わたしは にほんご を はなします。"},
                      LanguageCase{"auto_by_name", "auto", "わたしは にほんご を はなします。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalWhisperEngine, ATakeLongerThanThirtySecondsIsRecognisedWhole) {
    REQUIRE_MODEL(file, "tiny");
    LocalEngineOptions options = options_for(*file);
    options.temperature_fallback = false;  // the same sentence gives the same text each time
    LocalWhisperEngine engine(options);
    // Speech in the first window and in the second: 32 s of silence lie between them.
    const auto first = engine.transcribe(greeting(), "ja", "").text;
    const auto take = joined({greeting(), silence(32.0), greeting(), silence(1.0)});
    const std::string whole = engine.transcribe(take, "ja", "").text;
    EXPECT_GE(japanese_characters(whole), 2 * japanese_characters(first) - 2)
        << "first window alone: " << first << "\nwhole take: " << whole;
    std::printf("40 s take: %s\n", whole.c_str());
}

TEST(LocalWhisperEngine, TwoOverlappingTakesBothFinish) {
    REQUIRE_MODEL(file, "tiny");
    LocalEngineOptions options = options_for(*file);
    options.temperature_fallback = false;  // one greedy pass: the same take, the same text
    LocalWhisperEngine engine(options);
    const std::string alone = engine.transcribe(greeting(), "ja", "").text;
    ASSERT_FALSE(alone.empty());
    std::string texts[2];
    {
        Background a([&] { texts[0] = engine.transcribe(greeting(), "ja", "").text; });
        Background b([&] { texts[1] = engine.transcribe(greeting(), "ja", "").text; });
    }
    EXPECT_EQ(texts[0], alone);
    EXPECT_EQ(texts[1], alone);
}

TEST(LocalWhisperEngine, TheUnknownLanguageIsRefusedInJapanese) {
    REQUIRE_MODEL(file, "tiny");
    LocalWhisperEngine engine(options_for(*file));
    EXPECT_THAT([&] { engine.transcribe(greeting(), "xx", ""); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    "ローカルモデルはこの言語に対応していません: xx"));
}

// ---- the kana sentence set ----

// The models that may recognise the set, the first present is used, with what each must reach.
// espeak-ng's Japanese voice is far from a person's: these models mishear many of its words (small
// CER about 0.4, base about 0.7, greedy), and every model here keeps only some of the loanwords.
// The bounds stay well clear of what they reach, and far below what a broken recognition
// gives (a window that repeats itself drives the rate above 1).
struct KanaSetModel {
    const char* name;
    double highest_cer;
    int fewest_loanwords;
};
// base first: on two cores of a busy machine it recognised the set in 20 s, small-q8_0 in five
// minutes, too long for every CI run.
constexpr KanaSetModel KANA_SET_MODELS[] = {{"base", 0.9, 2}, {"small-q8_0", 0.6, 3}};

std::optional<std::pair<KanaSetModel, fs::path>> kana_set_model() {
    for (const KanaSetModel& model : KANA_SET_MODELS) {
        if (const auto file = model_file(model.name)) {
            return std::make_pair(model, *file);
        }
    }
    return std::nullopt;
}

TEST(LocalWhisperEngine, RecognisesTheKanaSentenceSetAsJapanese) {
    const auto chosen = kana_set_model();
    if (!chosen) {
        GTEST_SKIP() << "\n\n*** NO MODEL: set MIRELO_TEST_MODELS_DIR to a folder holding "
                        "ggml-base.bin or ggml-small-q8_0.bin; the kana sentence set was NOT "
                        "recognised ***\n";
    }
    const auto& [model, file] = *chosen;
    const auto sentences = testing::read_kana_sentences(MIRELO_KANA_SENTENCES);
    ASSERT_GE(sentences.size(), 10u);
    LocalEngineOptions options = options_for(file);
    options.model_name = model.name;
    // One greedy pass: the same speech gives the same text on every run.
    options.temperature_fallback = false;
    LocalWhisperEngine engine(options);

    testing::CharacterErrors set;
    int loanwords = 0;
    int loanwords_kept = 0;
    for (const testing::KanaSentence& sentence : sentences) {
        const std::string heard =
            engine.transcribe(testing::spoken_by_espeak(sentence.spoken), "ja", "").text;
        const testing::CharacterErrors errors = testing::character_errors(sentence.written, heard);
        set += errors;
        std::string missed;
        for (const std::string& loanword : sentence.loanwords) {
            ++loanwords;
            const bool kept = heard.find(loanword) != std::string::npos;
            loanwords_kept += kept ? 1 : 0;
            missed += kept ? "" : " " + loanword;
        }
        std::printf("%s heard %s (CER %.2f; written %s%s%s)\n", model.name, heard.c_str(),
                    errors.rate(), sentence.written.c_str(), missed.empty() ? "" : "; missed",
                    missed.c_str());
        EXPECT_EQ(drop_invalid_utf8(heard), heard) << "valid UTF-8";
        // Japanese, not a translation into English, and not a fragment.
        EXPECT_EQ(latin_letters(heard), 0) << heard;
        EXPECT_GE(japanese_characters(heard) * 2, static_cast<int>(errors.reference_length))
            << heard;
    }
    std::printf(
        "%s over the %zu kana sentences: CER %.3f (%zu edits / %zu characters), "
        "loanwords kept %d of %d\n",
        model.name, sentences.size(), set.rate(), set.edits, set.reference_length, loanwords_kept,
        loanwords);
    RecordProperty("cer", std::to_string(set.rate()));
    EXPECT_LE(set.rate(), model.highest_cer);
    EXPECT_GE(loanwords_kept, model.fewest_loanwords);
}

// ---- cancel ----

TEST(LocalWhisperEngine, CancelAbortsARunningRecognitionOfALongTake) {
    REQUIRE_MODEL(file, "tiny");
    LocalWhisperEngine engine(options_for(*file));
    ASSERT_TRUE((engine.warm_up(), engine.wait_for_load(LOAD_LIMIT)));
    std::vector<std::vector<std::int16_t>> parts;
    const auto long_take = joined({greeting(), silence(25.0), greeting(), silence(25.0), greeting(),
                                   silence(25.0), greeting(), silence(5.0)});
    ASSERT_GT(long_take.size(), 90u * RATE);
    testing::LogCapture log("stt_engine");
    std::string failure;
    Background recognition([&] {
        try {
            engine.transcribe(long_take, "ja", "");
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    ASSERT_TRUE(wait_until([&] { return engine.is_recognising(); }, 30s));
    engine.cancel();
    recognition.join();
    EXPECT_EQ(failure, "音声認識を中止しました");
    EXPECT_TRUE(log.contains("[Local STT] 認識を途中で中止しました"))
        << "whisper.cpp stopped inside the take, not after it";
    EXPECT_THAT([&] { engine.transcribe(greeting(), "ja", ""); },
                ::testing::ThrowsMessage<std::runtime_error>("音声認識を中止しました"))
        << "the program is quitting: no further recognition";
}

TEST(LocalWhisperEngine, CancelReleasesATakeThatWaitsForTheModel) {
    REQUIRE_MODEL(file, "tiny");
    LocalWhisperEngine engine(options_for(*file));
    engine.cancel();
    EXPECT_THAT([&] { engine.transcribe(greeting(), "ja", ""); },
                ::testing::ThrowsMessage<std::runtime_error>("音声認識を中止しました"));
}

// ---- the model's life ----

TEST(LocalWhisperEngine, LoadsAtConstructionWhenAskedAndAtTheWarmUpOtherwise) {
    REQUIRE_MODEL(file, "tiny");
    LocalEngineOptions eager = options_for(*file);
    eager.load_now = true;
    LocalWhisperEngine chosen(eager);
    EXPECT_TRUE(chosen.wait_for_load(LOAD_LIMIT));

    LocalWhisperEngine lazy(options_for(*file));
    EXPECT_EQ(lazy.model_state(), LocalWhisperEngine::ModelState::unloaded);
    lazy.warm_up();
    EXPECT_TRUE(lazy.wait_for_load(LOAD_LIMIT));
    EXPECT_EQ(lazy.model_state(), LocalWhisperEngine::ModelState::loaded);
}

TEST(LocalWhisperEngine, FreesTheModelWhenIdleAndLoadsItAgainForTheNextTake) {
    REQUIRE_MODEL(file, "tiny");
    LocalEngineOptions options = options_for(*file);
    options.unload_after = 300ms;
    LocalWhisperEngine engine(options);
    testing::LogCapture log("stt_engine");
    EXPECT_FALSE(engine.transcribe(greeting(), "ja", "").text.empty());
    ASSERT_TRUE(wait_until(
        [&] { return log.contains("[Local STT] モデルを解放しました (whisper tiny)"); }, 30s));
    EXPECT_EQ(engine.model_state(), LocalWhisperEngine::ModelState::unloaded);

    EXPECT_GE(japanese_characters(engine.transcribe(greeting(), "ja", "").text), 4)
        << "loaded again";
    engine.warm_up();
    EXPECT_TRUE(engine.wait_for_load(LOAD_LIMIT));
}

TEST(LocalWhisperEngine, ZeroIdleTimeKeepsTheModel) {
    REQUIRE_MODEL(file, "tiny");
    LocalEngineOptions options = options_for(*file);
    options.unload_after = 0ms;
    LocalWhisperEngine engine(options);
    engine.transcribe(greeting(), "ja", "");
    std::this_thread::sleep_for(200ms);  // no deadline exists that could pass
    EXPECT_EQ(engine.model_state(), LocalWhisperEngine::ModelState::loaded);
}

// ---- files that are not a whole model ----

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(fs::file_size(file), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

struct BadFileCase {
    const char* name;
    // The file's bytes made from a real model's.
    std::function<std::string(const std::string&)> make;
    const char* reason;
};

class BadModelFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadModelFile, GivesTheJapaneseReasonAndNoCrash) {
    REQUIRE_MODEL(file, "tiny");
    const BadFileCase& c = GetParam();
    TempFolder folder;
    const fs::path bad = folder.path() / "ggml-bad.bin";
    if (c.make) {
        std::ofstream(bad, std::ios::binary) << c.make(read_all(*file));
    }
    LocalWhisperEngine engine(options_for(bad));
    const std::string expected =
        "ローカルモデルを読み込めません: " + bad.string() + " (" + c.reason + ")";
    EXPECT_THAT([&] { engine.transcribe(greeting(), "ja", ""); },
                ::testing::ThrowsMessage<std::runtime_error>(expected));
    EXPECT_EQ(engine.model_state(), LocalWhisperEngine::ModelState::failed);

    // The warm-up tries the file; the take after it reports that try instead of a second one.
    testing::LogCapture log("stt_engine");
    engine.warm_up();
    EXPECT_FALSE(engine.wait_for_load(LOAD_LIMIT));
    EXPECT_THAT([&] { engine.transcribe(greeting(), "ja", ""); },
                ::testing::ThrowsMessage<std::runtime_error>(expected));
    int load_failures = 0;
    for (const auto& line : log.records()) {
        load_failures += line.message.rfind("[Local STT] ローカルモデルを読み込めません", 0) == 0;
    }
    EXPECT_EQ(load_failures, 1);
}

std::string cut(const std::string& bytes, std::size_t length) {
    return bytes.substr(0, length);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadModelFile,
    ::testing::Values(
        BadFileCase{"a_missing_file", nullptr, "ファイルがありません"},
        BadFileCase{"an_empty_file", [](const std::string&) { return std::string(); },
                    "ファイルが途中で切れています"},
        BadFileCase{"a_text_file", [](const std::string&) { return std::string("<html>404"); },
                    "whisper.cpp のモデルファイルではありません"},
        BadFileCase{"cut_in_the_header", [](const std::string& b) { return cut(b, 20); },
                    "ファイルが途中で切れています"},
        BadFileCase{"cut_in_the_vocabulary", [](const std::string& b) { return cut(b, 200'000); },
                    "ファイルが途中で切れています"},
        BadFileCase{"cut_in_half", [](const std::string& b) { return cut(b, b.size() / 2); },
                    "ファイルが途中で切れています"},
        BadFileCase{"one_byte_short", [](const std::string& b) { return cut(b, b.size() - 1); },
                    "ファイルが途中で切れています"},
        BadFileCase{"a_vocabulary_length_gone_wrong",
                    [](const std::string& b) {
                        // The first token's length field, after the header and the filters.
                        std::string bad = b;
                        const std::size_t at = 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4;
                        bad[at + 3] = '\x7f';
                        return bad;
                    },
                    "モデルファイルが壊れています"},
        BadFileCase{"a_tensor_name_whisper_does_not_know",
                    [](const std::string& b) {
                        std::string bad = b;
                        const std::size_t at = bad.find("decoder.ln.weight");
                        bad.replace(at, 7, "dekoder");
                        return bad;
                    },
                    "モデルファイルが壊れています"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo
