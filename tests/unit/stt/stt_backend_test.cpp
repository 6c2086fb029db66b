// The factory's choice between the cloud engine, the local engine and the placeholder, with a
// private models folder whose stand-in files count as downloaded models. Only the choice is
// tested here, and that a file which is no model fails clearly at the take; recognition on real
// models is in tests/integration/stt_local.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models_folder.h"
#include "stt/local/local_whisper_engine.h"
#include "stt/stt_engine.h"
#include "support/fake_settings.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeSettings;
using ::testing::HasSubstr;
using testing::ModelsFolder;

enum class Kind { cloud, local, placeholder };

struct ChoiceCase {
    const char* name;
    Json settings;                    // put over the defaults
    std::vector<std::string> models;  // catalogue models present in the folder
    Kind kind;
    // cloud: its name; local: its name; placeholder: parts of its message
    std::vector<std::string> expected;
    // local: the model file, relative to the models folder, and whether it loads at once
    std::string file = "";
    bool loads_now = false;
    // a file of the user's own, made in the data folder under this name and named by
    // local_model_path
    std::string own_file = "";
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class BackendChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BackendChoice, PicksTheEngine) {
    const ChoiceCase& c = GetParam();
    const ModelsFolder folder;
    FakeSettings settings;
    for (const auto& [key, value] : c.settings.items()) {
        settings.put(key, value);
    }
    for (const std::string& model : c.models) {
        folder.add_model(model);
    }
    if (!c.own_file.empty()) {
        settings.put("local_model_path", folder.add(folder.root() / c.own_file).string());
    }
    const auto engine = create_stt_engine(settings);
    ASSERT_NE(engine, nullptr);
    switch (c.kind) {
        case Kind::cloud:
            ASSERT_NE(dynamic_cast<CloudSTTEngine*>(engine.get()), nullptr) << engine->get_name();
            EXPECT_EQ(engine->get_name(), c.expected.at(0));
            break;
        case Kind::local: {
            const auto* local = dynamic_cast<LocalWhisperEngine*>(engine.get());
            ASSERT_NE(local, nullptr) << engine->get_name();
            EXPECT_EQ(engine->get_name(), c.expected.at(0));
            const fs::path expected_file =
                c.own_file.empty() ? folder.models() / c.file : folder.root() / c.own_file;
            EXPECT_EQ(local->options().model_file, expected_file);
            EXPECT_EQ(local->options().load_now, c.loads_now);
            break;
        }
        case Kind::placeholder: {
            const auto* error = dynamic_cast<ErrorSTTEngine*>(engine.get());
            ASSERT_NE(error, nullptr) << engine->get_name();
            for (const std::string& part : c.expected) {
                EXPECT_THAT(error->error_message(), HasSubstr(part));
            }
            break;
        }
    }
}

const Json GROQ_KEY = {{"cloud_provider", "groq"}, {"groq_api_key", "gsk_1"}};
const Json NO_KEY = {{"cloud_provider", "groq"}, {"groq_api_key", ""}};

Json with(Json base, const Json& more) {
    for (const auto& [key, value] : more.items()) {
        base[key] = value;
    }
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BackendChoice,
    ::testing::Values(
        ChoiceCase{"the cloud is the default",
                   GROQ_KEY,
                   {},
                   Kind::cloud,
                   {"Cloud (Groq whisper-large-v3)"}},
        ChoiceCase{"a key keeps the cloud even with a model present",
                   GROQ_KEY,
                   {"small-q8_0"},
                   Kind::cloud,
                   {"Cloud (Groq whisper-large-v3)"}},
        ChoiceCase{"local takes the recommended model by default and loads it at once",
                   with(GROQ_KEY, {{"stt_backend", "local"}}),
                   {"small-q8_0"},
                   Kind::local,
                   {"ローカル (whisper small)"},
                   "ggml-small-q8_0.bin",
                   true},
        ChoiceCase{"local takes the model local_model names",
                   with(NO_KEY, {{"stt_backend", "local"}, {"local_model", "tiny"}}),
                   {"tiny", "small-q8_0"},
                   Kind::local,
                   {"ローカル (whisper tiny)"},
                   "ggml-tiny.bin",
                   true},
        ChoiceCase{"local takes the user's own file, named by its stem",
                   with(NO_KEY, {{"stt_backend", "local"}}),
                   {},
                   Kind::local,
                   {"ローカル (ggml-large-v3-turbo)"},
                   "",
                   true,
                   "ggml-large-v3-turbo.bin"},
        ChoiceCase{"local without the model says which one is missing and how to get it",
                   with(NO_KEY, {{"stt_backend", "local"}}),
                   {"tiny"},
                   Kind::placeholder,
                   {"ローカルモデル whisper small (q8_0) がありません", "ggml-small-q8_0.bin",
                    "「音声認識」ページ", "mirelo --download-model small-q8_0"}},
        ChoiceCase{"local with a file of the user's that is gone names the file",
                   with(NO_KEY, {{"stt_backend", "local"}, {"local_model_path", "/nowhere/m.bin"}}),
                   {"small-q8_0"},
                   Kind::placeholder,
                   {"ローカルモデルのファイルがありません: /nowhere/m.bin"}},
        ChoiceCase{"local with a model name the catalogue lacks lists the names",
                   with(NO_KEY, {{"stt_backend", "local"}, {"local_model", "huge"}}),
                   {"small-q8_0"},
                   Kind::placeholder,
                   {"「huge」は一覧にありません", "tiny, base, base-q8_0, small, small-q8_0"}},
        ChoiceCase{"no key and a model present: the local engine replaces the placeholder",
                   NO_KEY,
                   {"base"},
                   Kind::local,
                   {"ローカル (whisper base)"},
                   "ggml-base.bin",
                   false},
        ChoiceCase{"no key: the configured model comes first",
                   with(NO_KEY, {{"local_model", "tiny"}}),
                   {"tiny", "small-q8_0"},
                   Kind::local,
                   {"ローカル (whisper tiny)"},
                   "ggml-tiny.bin",
                   false},
        ChoiceCase{"no key and the configured model absent: the recommended one",
                   with(NO_KEY, {{"local_model", "base"}}),
                   {"tiny", "small-q8_0"},
                   Kind::local,
                   {"ローカル (whisper small)"},
                   "ggml-small-q8_0.bin",
                   false},
        ChoiceCase{"no key and neither: the most accurate model there",
                   with(NO_KEY, {{"local_model", "small"}}),
                   {"tiny", "base-q8_0"},
                   Kind::local,
                   {"ローカル (whisper base)"},
                   "ggml-base-q8_0.bin",
                   false},
        ChoiceCase{"no key: the user's own file comes first",
                   NO_KEY,
                   {"small-q8_0"},
                   Kind::local,
                   {"ローカル (mine)"},
                   "",
                   false,
                   "mine.bin"},
        ChoiceCase{"no key and no model: the placeholder",
                   NO_KEY,
                   {},
                   Kind::placeholder,
                   {"GROQ APIキーが未設定"}},
        ChoiceCase{"an unknown backend counts as the cloud",
                   with(GROQ_KEY, {{"stt_backend", "gpu"}}),
                   {"small-q8_0"},
                   Kind::cloud,
                   {"Cloud (Groq whisper-large-v3)"}},
        ChoiceCase{"a backend of the wrong type counts as the cloud",
                   with(NO_KEY, {{"stt_backend", 1}}),
                   {"tiny"},
                   Kind::local,
                   {"ローカル (whisper tiny)"},
                   "ggml-tiny.bin",
                   false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(BackendChoice, AFileTooSmallToBeAModelIsNotCountedAsDownloaded) {
    const ModelsFolder folder;
    folder.add_model("small-q8_0", 10);
    FakeSettings settings(with(DEFAULT_SETTINGS(), NO_KEY));
    const auto engine = create_stt_engine(settings);
    EXPECT_NE(dynamic_cast<ErrorSTTEngine*>(engine.get()), nullptr) << engine->get_name();
}

TEST(BackendChoice, AnUnknownBackendIsLogged) {
    const ModelsFolder folder;
    testing::LogCapture log("stt_engine");
    FakeSettings settings(with(DEFAULT_SETTINGS(), with(GROQ_KEY, {{"stt_backend", "gpu"}})));
    (void)create_stt_engine(settings);
    EXPECT_TRUE(log.contains("[warning] stt_backend の値が不明です (gpu)。cloud を使います"));
}

TEST(BackendChoice, ALocalFileThatIsNoModelGivesAClearLoadErrorAtTheTake) {
    const ModelsFolder folder;
    const fs::path file = folder.root() / "notes.bin";
    std::ofstream(file) << "これはモデルではありません\n";
    testing::LogCapture log("stt_engine");
    FakeSettings settings;
    settings.put("stt_backend", "local");
    settings.put("local_model_path", file.string());
    const auto engine = create_stt_engine(settings);
    auto* local = dynamic_cast<LocalWhisperEngine*>(engine.get());
    ASSERT_NE(local, nullptr) << engine->get_name();

    EXPECT_FALSE(local->wait_for_load(30s));
    EXPECT_EQ(local->model_state(), LocalWhisperEngine::ModelState::failed);
    const std::vector<std::int16_t> take(16000, 0);
    const std::string expected = "ローカルモデルを読み込めません: " + file.string();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)engine->transcribe(take, "ja", "");
            ADD_FAILURE() << "take " << attempt << " was recognised on a file that is no model";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(expected)) << "take " << attempt;
        }
    }
    EXPECT_TRUE(log.contains("[error] [Local STT] " + expected));
}

struct UnloadCase {
    const char* name;
    Json minutes;  // local_unload_minutes; null: absent
    std::chrono::milliseconds expected;
    bool warns;
};

void PrintTo(const UnloadCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalUnloadAfter : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(LocalUnloadAfter, TakesTheMinutesWithinSafeBounds) {
    const UnloadCase& c = GetParam();
    testing::LogCapture log;
    FakeSettings settings;
    if (c.minutes.is_null()) {
        settings.erase("local_unload_minutes");
    } else {
        settings.put("local_unload_minutes", c.minutes);
    }
    EXPECT_EQ(local_unload_after(settings), c.expected);
    EXPECT_EQ(log.contains("[warning]"), c.warns);
}

INSTANTIATE_TEST_SUITE_P(Settings, LocalUnloadAfter,
                         ::testing::Values(UnloadCase{"absent", nullptr, 5min, false},
                                           UnloadCase{"ten", 10, 10min, false},
                                           UnloadCase{"zero_keeps_the_model", 0, 0min, false},
                                           UnloadCase{"negative_takes_the_default", -1, 5min, true},
                                           UnloadCase{"a_year_is_cut_to_a_week", 525600,
                                                      std::chrono::hours(24 * 7), false},
                                           UnloadCase{"the_largest_number_is_cut_to_a_week",
                                                      std::numeric_limits<long long>::max(),
                                                      std::chrono::hours(24 * 7), false},
                                           UnloadCase{"text_takes_the_default", "ten", 5min, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EngineSettingsCase {
    const char* name;
    Json settings;
    long long threads_setting;
    std::chrono::milliseconds unload_after;
};

void PrintTo(const EngineSettingsCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalEngineSettings : public ::testing::TestWithParam<EngineSettingsCase> {};

// Both ways to the local engine, chosen and fallen back on, hand it the same settings.
TEST_P(LocalEngineSettings, ReachTheEngine) {
    const EngineSettingsCase& c = GetParam();
    const ModelsFolder folder;
    folder.add_model("small-q8_0");
    for (const Json& way : {Json{{"stt_backend", "local"}}, NO_KEY}) {
        FakeSettings settings(with(with(DEFAULT_SETTINGS(), way), c.settings));
        const auto engine = create_stt_engine(settings);
        const auto* local = dynamic_cast<LocalWhisperEngine*>(engine.get());
        ASSERT_NE(local, nullptr) << way.dump() << ": " << engine->get_name();
        EXPECT_EQ(local->options().threads, local_thread_count(c.threads_setting)) << way.dump();
        EXPECT_EQ(local->options().unload_after, c.unload_after) << way.dump();
        EXPECT_TRUE(local->options().fit_window_to_take) << "the window fitted to each take";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, LocalEngineSettings,
                         ::testing::Values(EngineSettingsCase{"defaults", Json::object(), 0, 5min},
                                           EngineSettingsCase{
                                               "one_thread_and_never_unloaded",
                                               {{"local_threads", 1}, {"local_unload_minutes", 0}},
                                               1,
                                               0min}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo
