/*
 * Builds speech-to-text engines from fake settings and checks what comes out: a cloud engine with
 * its provider, model, address and key, or an error engine that carries a message. Both tables go
 * through engine_for, which lays a case's JSON over the settings, calls create_stt_engine and
 * returns the engine, whose kind the tests then find with dynamic_cast. The tests after the tables
 * construct CloudSTTEngine directly, follow the error engine's log lines, and call groq_base_url
 * on its own. Transcription is run only on error engines, so no cloud engine has to reach its
 * address.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models_folder.h"
#include "stt/stt_engine.h"
#include "support/fake_settings.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using testing::FakeSettings;

// Rows are filled by position. A row that expects the error engine stops after the message, since
// the last two fields are compared only for a cloud engine.
struct FactoryCase {
    const char* name;
    Json settings;  // put over the defaults; a null value removes the key
    // A cloud engine is expected when `provider_name` is set, else the placeholder.
    std::optional<std::string> provider_name;
    // The model's name for a cloud engine, the bare message for an error engine; the test adds the
    // surrounding prefix and brackets itself.
    std::string model_or_message;
    std::string request_base = "";
    std::string api_key = "";
};

// The model folder and the settings are locals: they last through the factory call and are gone
// when the caller looks at the engine. The folder has to be made first, so that it is in place
// while the factory runs.
std::shared_ptr<STTEngine> engine_for(const Json& overrides) {
    const testing::ModelsFolder no_models;  // what this machine has downloaded plays no part
    FakeSettings settings;
    for (const auto& [key, value] : overrides.items()) {
        // A null removes the key instead of being stored, so that a case can show what the factory
        // does with no value at all. That differs from a value of the wrong type: with
        // cloud_provider removed it takes OpenAI, with 7 it takes Groq.
        if (value.is_null()) {
            settings.erase(key);
        } else {
            settings.put(key, value);
        }
    }
    return create_stt_engine(settings);
}

class FactoryTable : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(FactoryTable, PicksTheEngine) {
    const FactoryCase& c = GetParam();
    const auto engine = engine_for(c.settings);
    // Fatal, because the lines below call through the pointer; the same holds for the two casts.
    ASSERT_NE(engine, nullptr);
    if (c.provider_name) {
        const auto* cloud = dynamic_cast<const CloudSTTEngine*>(engine.get());
        ASSERT_NE(cloud, nullptr) << c.name << ": " << engine->get_name();
        EXPECT_EQ(cloud->get_name(), "Cloud (" + *c.provider_name + " " + c.model_or_message + ")");
        EXPECT_EQ(cloud->model(), c.model_or_message);
        EXPECT_EQ(cloud->is_groq(), *c.provider_name == "Groq");
        EXPECT_EQ(cloud->request_base_url(), c.request_base);
        EXPECT_EQ(cloud->api_key(), c.api_key);
    } else {
        auto* error = dynamic_cast<ErrorSTTEngine*>(engine.get());
        ASSERT_NE(error, nullptr) << c.name << ": " << engine->get_name();
        EXPECT_EQ(error->error_message(), c.model_or_message);
        EXPECT_EQ(error->get_name(), "エラー (" + c.model_or_message + ")");
        // 1600 samples of silence, a tenth of a second at 16,000 a second. The error engine must
        // answer with its message as the text instead of throwing, and report zero time.
        const std::vector<std::int16_t> take(1600, 0);
        const Transcription result = error->transcribe(take, "ja", "");
        EXPECT_EQ(result.text, "【STTエラー: " + c.model_or_message + "】");
        EXPECT_EQ(result.elapsed_ms, 0.0);
    }
}

// cloud_provider only picks which key field is read; the key's prefix then decides, gsk_ meaning
// Groq and anything else OpenAI. So openai with "gsk_abc" gives Groq, and groq with "GSK_1" gives
// OpenAI. Keys and replacement addresses are trimmed first, the address also losing its closing
// slash, and what is blank after that counts as unset. Some rows set no provider and so lean on
// the defaults choosing Groq.
INSTANTIATE_TEST_SUITE_P(
    Settings, FactoryTable,
    ::testing::Values(
        FactoryCase{"a Groq key in the OpenAI field talks to Groq",
                    {{"cloud_provider", "openai"}, {"openai_api_key", "gsk_abc"}},
                    "Groq",
                    "whisper-large-v3",
                    GROQ_BASE_URL,
                    "gsk_abc"},
        FactoryCase{"an OpenAI key in the Groq field talks to OpenAI",
                    {{"cloud_provider", "groq"}, {"groq_api_key", "sk-abc"}},
                    "OpenAI",
                    "whisper-1",
                    OPENAI_BASE_URL,
                    "sk-abc"},
        FactoryCase{"a Groq key in the Groq field",
                    {{"cloud_provider", "groq"}, {"groq_api_key", "gsk_1"}},
                    "Groq",
                    "whisper-large-v3",
                    GROQ_BASE_URL,
                    "gsk_1"},
        FactoryCase{"the Groq prefix is case-sensitive",
                    {{"cloud_provider", "groq"}, {"groq_api_key", "GSK_1"}},
                    "OpenAI",
                    "whisper-1",
                    OPENAI_BASE_URL,
                    "GSK_1"},
        FactoryCase{
            "no Groq key", {{"cloud_provider", "groq"}}, std::nullopt, "GROQ APIキーが未設定"},
        FactoryCase{"no OpenAI key although a Groq key is set",
                    {{"cloud_provider", "openai"}, {"groq_api_key", "gsk_1"}},
                    std::nullopt,
                    "OPENAI APIキーが未設定"},
        FactoryCase{"an unknown provider looks for its own key",
                    {{"cloud_provider", "azure"}, {"openai_api_key", "sk-1"}},
                    std::nullopt,
                    "AZURE APIキーが未設定"},
        FactoryCase{"without a provider the factory falls back to OpenAI",
                    {{"cloud_provider", nullptr}, {"openai_api_key", "sk-1"}},
                    "OpenAI",
                    "whisper-1",
                    OPENAI_BASE_URL,
                    "sk-1"},
        FactoryCase{"white space around a Groq key is no part of it",
                    {{"cloud_provider", "groq"}, {"groq_api_key", " gsk_abc\n"}},
                    "Groq",
                    "whisper-large-v3",
                    GROQ_BASE_URL,
                    "gsk_abc"},
        FactoryCase{"nor is an ideographic space",
                    {{"cloud_provider", "openai"}, {"openai_api_key", "\u3000sk-abc\u3000"}},
                    "OpenAI",
                    "whisper-1",
                    OPENAI_BASE_URL,
                    "sk-abc"},
        FactoryCase{"a key of white space counts as none",
                    {{"cloud_provider", "groq"}, {"groq_api_key", " \t "}},
                    std::nullopt,
                    "GROQ APIキーが未設定"},
        FactoryCase{"a provider of the wrong type is the default, Groq",
                    {{"cloud_provider", 7}, {"groq_api_key", "gsk_1"}, {"openai_api_key", "sk-1"}},
                    "Groq",
                    "whisper-large-v3",
                    GROQ_BASE_URL,
                    "gsk_1"},
        FactoryCase{"a provider of the wrong type does not take the OpenAI key",
                    {{"cloud_provider", Json::array({"openai"})}, {"openai_api_key", "sk-1"}},
                    std::nullopt,
                    "GROQ APIキーが未設定"},
        FactoryCase{"a key of the wrong type counts as none",
                    {{"cloud_provider", "groq"}, {"groq_api_key", 12345}},
                    std::nullopt,
                    "GROQ APIキーが未設定"},
        FactoryCase{"groq_base_url replaces Groq's base",
                    {{"groq_api_key", "gsk_1"}, {"groq_base_url", " http://127.0.0.1:9/v1/ "}},
                    "Groq",
                    "whisper-large-v3",
                    "http://127.0.0.1:9/v1",
                    "gsk_1"},
        FactoryCase{"groq_base_url leaves an OpenAI key alone",
                    {{"cloud_provider", "openai"},
                     {"openai_api_key", "sk-1"},
                     {"groq_base_url", "http://127.0.0.1:9/v1"}},
                    "OpenAI",
                    "whisper-1",
                    OPENAI_BASE_URL,
                    "sk-1"},
        FactoryCase{"openai_base_url replaces OpenAI's base",
                    {{"cloud_provider", "openai"},
                     {"openai_api_key", "sk-1"},
                     {"openai_base_url", "http://localhost:8000/v1"}},
                    "OpenAI",
                    "whisper-1",
                    "http://localhost:8000/v1",
                    "sk-1"},
        FactoryCase{"a blank replacement keeps the standard base",
                    {{"groq_api_key", "gsk_1"}, {"groq_base_url", "  "}},
                    "Groq",
                    "whisper-large-v3",
                    GROQ_BASE_URL,
                    "gsk_1"}),
    [](const auto& info) {
        // GoogleTest accepts only ASCII letters, digits and underscores in a parameter name, and
        // the names must differ. Rows that differ only in punctuation would therefore clash after
        // this step.
        std::string name = info.param.name;
        for (char& c : name) {
            // isalnum is undefined for a negative char, hence the cast.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

struct UploadChoiceCase {
    const char* name;
    Json settings;  // put over an OpenAI key
    upload::UploadFormat expected;
};

// A class of its own, because a GoogleTest fixture is tied to one parameter type.
class FactoryUploadFormat : public ::testing::TestWithParam<UploadChoiceCase> {};

// The factory gives the cloud engine the settings' upload format; the engine encodes each take.
TEST_P(FactoryUploadFormat, HandsTheEngineTheChosenFormat) {
    const UploadChoiceCase& c = GetParam();
    // The case is const, so the two extra keys go into a copy. They are written last and would win
    // over the same keys in a row.
    Json settings = c.settings;
    settings["cloud_provider"] = "openai";
    settings["openai_api_key"] = "sk-1";
    const auto engine = engine_for(settings);
    const auto* cloud = dynamic_cast<const CloudSTTEngine*>(engine.get());
    ASSERT_NE(cloud, nullptr) << engine->get_name();
    EXPECT_EQ(cloud->upload_format(), c.expected);
}

// The default depends on the address: FLAC for OpenAI's own, WAV once openai_base_url is replaced.
// An unknown value such as mp4 ends up like no setting at all.
INSTANTIATE_TEST_SUITE_P(
    Settings, FactoryUploadFormat,
    ::testing::Values(
        UploadChoiceCase{"no_setting_sends_flac", Json::object(), upload::UploadFormat::flac},
        UploadChoiceCase{"a_replaced_base_sends_wav",
                         {{"openai_base_url", "http://127.0.0.1:9/v1"}},
                         upload::UploadFormat::wav},
        UploadChoiceCase{"opus", {{"upload_format", "opus"}}, upload::UploadFormat::opus},
        UploadChoiceCase{"wav", {{"upload_format", "wav"}}, upload::UploadFormat::wav},
        UploadChoiceCase{"a_bad_value_takes_the_default",
                         {{"upload_format", "mp4"}},
                         upload::UploadFormat::flac}),
    [](const auto& info) { return std::string(info.param.name); });

// The key alone makes the second engine a Groq one: its gsk_ prefix sets the base and overrides
// the model passed in, so "ignored-model" becomes whisper-large-v3. For OpenAI an empty base_url()
// stands for the standard address, which request_base_url() fills in.
TEST(CloudSTTEngine, KeepsTheBaseNullForOpenAIsStandardAddress) {
    const CloudSTTEngine openai("sk-1", "whisper-1");
    EXPECT_FALSE(openai.base_url().has_value());
    const CloudSTTEngine groq("gsk_1", "ignored-model");
    EXPECT_EQ(groq.base_url(), std::optional<std::string>(GROQ_BASE_URL));
    EXPECT_EQ(groq.model(), "whisper-large-v3");
}

TEST(ErrorSTTEngine, TheMissingKeyIsLoggedWhenMadeAndAtEveryTranscription) {
    const testing::ModelsFolder no_models;
    // Has to exist before the factory call, since the first message is logged while the engine is
    // being made.
    testing::LogCapture log("stt_engine");
    FakeSettings settings;
    settings.put("cloud_provider", "groq");
    settings.put("groq_api_key", "");
    const auto engine = create_stt_engine(settings);
    EXPECT_TRUE(log.contains("[error] GROQ APIキーが未設定"));
    // Shown to be absent here, so the tagged line found below can only come from transcribe.
    EXPECT_FALSE(log.contains("[STT Error]"));

    engine->transcribe(std::vector<std::int16_t>(1600, 0), "ja", "");
    EXPECT_TRUE(log.contains("[error] [STT Error] GROQ APIキーが未設定"));
}

// The same settings object is asked twice, so a value kept from the first call would fail the
// second check.
TEST(GroqBaseUrl, HonoursTheHandEditedSetting) {
    FakeSettings settings;
    EXPECT_EQ(groq_base_url(settings), GROQ_BASE_URL);
    settings.put("groq_base_url", "http://127.0.0.1:1/openai/v1");
    EXPECT_EQ(groq_base_url(settings), "http://127.0.0.1:1/openai/v1");
}

}  // namespace
}  // namespace mirelo
