// The settings file: first start, layout, loading, migration, unknown members, failed saves.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "settings/settings_file.h"
#include "settings_test_support.h"

namespace mirelo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SettingsFileTest : public SettingsDirTest {};

TEST_F(SettingsFileTest, FirstStartWritesTheGoldenFileAndLogsTheCreation) {
    LogCapture log;
    auto store = make_store();

    const std::string golden =
        read_file(std::filesystem::path(MIRELO_SETTINGS_GOLDEN_DIR) / "first_start_settings.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(read_file(file()), golden);
    EXPECT_THAT(names_in_dir(), ElementsAre("settings.json"));
    EXPECT_THAT(log.messages(), ElementsAre("Settings file not found. Creating with defaults",
                                            "Saved settings: " + file().string()));
    EXPECT_EQ(log.lines().front().logger, "settings_manager");

    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, LayoutKeepsJapaneseNestingAndEscapes) {
    const Json settings = Json{
        {"user_dictionary", Json::array({Json{{"reading", "くらうど"}, {"surface", "クラウド"}}})},
        {"empty", Json::array()},
        {"map", Json::object()},
        {"quote", "a\"b\\c\nd"},
        {"ratio", 1.5}};
    EXPECT_EQ(serialize_settings(settings),
              "{\n"
              "  \"user_dictionary\": [\n"
              "    {\n"
              "      \"reading\": \"くらうど\",\n"
              "      \"surface\": \"クラウド\"\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"map\": {},\n"
              "  \"quote\": \"a\\\"b\\\\c\\nd\",\n"
              "  \"ratio\": 1.5\n"
              "}");
}

TEST_F(SettingsFileTest, WindowsLayoutEndsEveryLineWithCrLfAndKeepsTextBreaksEscaped) {
    const Json settings =
        Json{{"user_dictionary", Json::array({"a\nb"})}, {"empty", Json::array()}};
    EXPECT_EQ(serialize_settings(settings, true),
              "{\r\n"
              "  \"user_dictionary\": [\r\n"
              "    \"a\\nb\"\r\n"
              "  ],\r\n"
              "  \"empty\": []\r\n"
              "}");
    EXPECT_EQ(serialize_settings(settings, false).find('\r'), std::string::npos);
}

TEST_F(SettingsFileTest, ClearKeyIsMigratedAndLoggedAfterLoading) {
    struct Case {
        const char* name;
        bool companions;
    };
    for (const Case& c : {Case{"credential store", false}, Case{"companions", true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        secrets_ = std::make_shared<FakeSecretStore>(c.companions);
        write_settings_file(R"({"hotkey": "Key.f5", "groq_api_key": "gsk_clear"})");
        LogCapture log;
        auto store = make_store();

        EXPECT_EQ(store->get("groq_api_key"), "gsk_clear");
        EXPECT_EQ(store->get("hotkey"), "Key.f5");
        Json saved = read_settings_json();
        EXPECT_EQ(saved["groq_api_key"], "");
        EXPECT_EQ(saved["openai_api_key"], "");
        if (c.companions) {
            ASSERT_TRUE(saved["groq_api_key_enc"].is_string());
            EXPECT_EQ(secrets_->decrypt(saved["groq_api_key_enc"].get<std::string>()), "gsk_clear");
            EXPECT_EQ(saved["openai_api_key_enc"], "");
        } else {
            EXPECT_EQ(secrets_->secrets().at("groq_api_key"), "gsk_clear");
            EXPECT_EQ(saved["groq_api_key_enc"], "");
        }
        const int loaded = log.index_of("Loaded settings: " + file().string());
        const int migrated = log.index_of("Migrated plaintext API keys to encrypted storage");
        ASSERT_GE(loaded, 0);
        EXPECT_GT(migrated, loaded);
        EXPECT_GT(migrated, log.index_of("Saved settings: "));
        for (const auto& message : log.messages()) {
            EXPECT_EQ(message.find("gsk_clear"), std::string::npos) << message;
        }
    }
}

TEST_F(SettingsFileTest, ClearKeyBeatsItsCompanionAndTheCredentialStore) {
    secrets_ = std::make_shared<FakeSecretStore>(true);
    write_settings_file(R"({"groq_api_key": "clear", "groq_api_key_enc": "enc7:derots"})");
    auto store = make_store();
    EXPECT_EQ(store->get("groq_api_key"), "clear");
    EXPECT_THAT(secrets_->decryptions(), IsEmpty());

    SetUp();
    secrets_ = std::make_shared<FakeSecretStore>(false);
    secrets_->seed("groq_api_key", "stored");
    write_settings_file(R"({"groq_api_key": "clear"})");
    store = make_store();
    EXPECT_EQ(store->get("groq_api_key"), "clear");
    EXPECT_THAT(secrets_->reads(), ElementsAre("openai_api_key"));
}

TEST_F(SettingsFileTest, UnknownMemberSurvivesSavesAndResetDropsIt) {
    write_settings_file(
        R"({"future_key": {"a": [1, 2]}, "hotkey": "Key.f6", "log_level": "DEBUG"})");
    auto store = make_store();
    EXPECT_EQ(store->get("future_key"), (Json{{"a", {1, 2}}}));
    ASSERT_TRUE(store->set("paste_delay_after_ms", 200));

    std::vector<std::string> expected = member_names(DEFAULT_SETTINGS());
    expected.insert(expected.end(),
                    {"future_key", "log_level", "openai_api_key_enc", "groq_api_key_enc"});
    Json saved = read_settings_json();
    EXPECT_EQ(member_names(saved), expected);
    EXPECT_EQ(saved["log_level"], "DEBUG");
    EXPECT_EQ(saved["hotkey"], "Key.f6");

    LogCapture log;
    ASSERT_TRUE(store->reset());
    EXPECT_EQ(store->get("future_key", "gone"), "gone");
    EXPECT_EQ(store->get("hotkey"), "Key.alt_r");
    EXPECT_FALSE(read_settings_json().contains("log_level"));
    EXPECT_GT(log.index_of("Settings reset to defaults"), log.index_of("Saved settings: "));
}

TEST_F(SettingsFileTest, StrayEncMembersAreDroppedAndCompanionsNeverEnterTheMap) {
    write_settings_file(
        R"({"old_token_enc": "x", "groq_api_key_enc": "", "openai_api_key_enc": ""})");
    auto store = make_store();
    for (const char* name : {"old_token_enc", "groq_api_key_enc", "openai_api_key_enc"}) {
        EXPECT_EQ(store->get(name), nullptr) << name;
    }
    ASSERT_TRUE(store->set("hotkey", "Key.f7"));
    EXPECT_FALSE(read_settings_json().contains("old_token_enc"));
}

TEST_F(SettingsFileTest, BrokenFileKeepsDefaultsAndStaysUntilTheNextSave) {
    const std::string broken[] = {"{\"hotkey\": ", "[1, 2]", "\"text\"", "",
                                  std::string("{\"hotkey\": \"\xff\"}")};
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        SetUp();
        write_settings_file(text);
        LogCapture log;
        auto store = make_store();

        EXPECT_EQ(store->get_all(), DEFAULT_SETTINGS());
        EXPECT_TRUE(log.contains("Failed to load settings file: "));
        EXPECT_FALSE(log.contains("Loaded settings"));
        EXPECT_EQ(read_file(file()), text);

        ASSERT_TRUE(store->set("hotkey", "Key.f8"));
        EXPECT_EQ(read_settings_json()["hotkey"], "Key.f8");
    }
}

TEST_F(SettingsFileTest, FailedSaveReportsTheReasonLeavesNoTemporaryFileAndKeepsValues) {
    struct Case {
        const char* name;
        void (*break_dir)(const std::filesystem::path& dir);
    };
    const Case cases[] = {
        // The rename cannot replace a directory that holds something: fails even for root.
        {"settings.json is a directory",
         [](const std::filesystem::path& dir) {
             std::filesystem::remove(dir / "settings.json");
             std::filesystem::create_directories(dir / "settings.json" / "inside");
         }},
        // Nothing can be created below a regular file.
        {"the directory became a file",
         [](const std::filesystem::path& dir) {
             std::filesystem::remove_all(dir);
             std::ofstream(dir) << "not a directory";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto store = make_store();
        c.break_dir(dir_);
        LogCapture log;

        const SaveResult result = store->batch_update({{"hotkey", "Key.f9"}}, true);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(store->get("hotkey"), "Key.f9");
        EXPECT_TRUE(log.contains("Failed to save settings file: " + result.error));
        EXPECT_FALSE(log.contains("Saved settings"));
        if (std::filesystem::is_directory(dir_)) {
            for (const auto& name : names_in_dir()) {
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            }
        }
    }
}

TEST_F(SettingsFileTest, ADirectoryThatCannotBeCreatedFailsTheConstruction) {
    std::ofstream(root_ / "home") << "a file where the home directory should be";
    EXPECT_THROW(SettingsManager(secrets_, root_ / "home" / ".velquin"),
                 std::filesystem::filesystem_error);
}

TEST_F(SettingsFileTest, SettingsDirFollowsTheHomeDirectoryAtRunTime) {
    const char* saved = std::getenv("HOME");
    const std::string previous = saved ? saved : "";
    setenv("HOME", root_.c_str(), 1);
    EXPECT_EQ(SETTINGS_DIR(), root_ / ".velquin");
    EXPECT_EQ(SETTINGS_FILE(), root_ / ".velquin" / "settings.json");
    // Without HOME (or with an empty one) the user's entry in the password database names it.
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path recorded = entry->pw_dir;
    for (bool set_empty : {false, true}) {
        SCOPED_TRACE(set_empty ? "HOME is empty" : "HOME is not set");
        if (set_empty) {
            setenv("HOME", "", 1);
        } else {
            unsetenv("HOME");
        }
        EXPECT_EQ(SETTINGS_DIR(), recorded / ".velquin");
    }
    if (saved) {
        setenv("HOME", previous.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

}  // namespace
}  // namespace mirelo::testing
