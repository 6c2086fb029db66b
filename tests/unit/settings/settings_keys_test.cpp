// The key table: which keys the defaults carry, and reading a key through its table entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "unit/settings/settings_test_support.h"

namespace mirelo::testing {
namespace {

class SettingsKeysTest : public SettingsDirTest {};

TEST_F(SettingsKeysTest, TheDefaultsAreTheWrittenRowsInTableOrderWithTheirDefaults) {
    std::vector<std::string> written;
    std::vector<std::string> hand_edited;
    const auto check = [&](const auto& key) {
        if (key.first_start == FirstStart::written) {
            written.push_back(key.name);
            EXPECT_EQ(DEFAULT_SETTINGS().at(key.name), key.default_json()) << key.name;
        } else {
            hand_edited.push_back(key.name);
            EXPECT_FALSE(DEFAULT_SETTINGS().contains(key.name)) << key.name;
        }
    };
#define CHECK_ROW(key, kind, fallback, first_start) check(keys::key);
    MIRELO_SETTING_KEYS(CHECK_ROW)
#undef CHECK_ROW
    EXPECT_EQ(member_names(DEFAULT_SETTINGS()), written);
    EXPECT_THAT(hand_edited,
                ::testing::IsSupersetOf({"log_level", "groq_base_url", "openai_base_url"}));
}

TEST_F(SettingsKeysTest, ATypedReadOfAValueOfAnotherTypeWarnsAndGivesTheTableDefault) {
    write_settings_file(R"({"min_recording_ms": "300ms", "enable_term_dictionary": 0,)"
                        R"( "stt_language": ["ja"], "user_dictionary": "none",)"
                        R"( "groq_base_url": 8080, "log_level": true})");
    auto store = make_store();
    LogCapture log;
    EXPECT_EQ(store->value(keys::min_recording_ms), 300);
    EXPECT_EQ(store->value(keys::enable_term_dictionary), true);
    EXPECT_EQ(store->value(keys::stt_language), "ja");
    EXPECT_EQ(store->value(keys::user_dictionary), Json::array());
    EXPECT_EQ(store->value(keys::groq_base_url), "");
    EXPECT_EQ(log.lines().size(), 5u);
    EXPECT_TRUE(
        log.contains("Setting min_recording_ms is not a whole number (found string); "
                     "using its default"));

    log.clear();
    EXPECT_EQ(store->stored(keys::log_level), true) << "the unchecked read keeps the value";
    EXPECT_EQ(store->stored(keys::min_recording_ms), "300ms");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsKeysTest, AHandEditedKeyReadsItsDefaultWhenAbsentAndItsValueWhenPresent) {
    struct Case {
        const char* name;
        const char* file;
        std::string log_level;
        std::string openai_base_url;
    };
    const Case cases[] = {
        {"absent", "{}", "INFO", ""},
        {"present", R"({"log_level": "DEBUG", "openai_base_url": "http://127.0.0.1:9/v1"})",
         "DEBUG", "http://127.0.0.1:9/v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write_settings_file(c.file);
        auto store = make_store();
        LogCapture log;
        EXPECT_EQ(store->value(keys::log_level), c.log_level);
        EXPECT_EQ(store->value(keys::openai_base_url), c.openai_base_url);
        EXPECT_TRUE(log.lines().empty());
    }
}

}  // namespace
}  // namespace mirelo::testing
