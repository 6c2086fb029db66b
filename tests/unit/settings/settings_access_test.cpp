// Reading the store: fallbacks, the typed readers, and reads racing a batch update.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "unit/settings/settings_test_support.h"

namespace mirelo::testing {
namespace {

class SettingsAccessTest : public SettingsDirTest {};

TEST_F(SettingsAccessTest, GetFallbackRules) {
    auto store = make_store();
    struct Case {
        const char* key;
        Json fallback;
        Json expected;
    };
    // The fallback applies only to a key that is absent from the map, such as log_level. A default
    // wins over it, so 999 is ignored in favour of 50, and so does a stored null.
    const Case cases[] = {
        {"log_level", nullptr, nullptr},         {"log_level", "INFO", "INFO"},
        {"microphone", "fallback mic", nullptr},  // a stored null stays null
        {"paste_delay_before_ms", 999, 50},      {"user_dictionary", nullptr, Json::array()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store->get(c.key, c.fallback), c.expected) << c.key;
    }
}

TEST_F(SettingsAccessTest, GetAllIsACopyWithKeysInClear) {
    secrets_->seed("groq_api_key", "gsk-stored");
    // An empty object is a valid file: every entry it lacks comes from the defaults, the hotkey
    // among them.
    write_settings_file("{}");
    auto store = make_store();
    Json all = store->get_all();
    EXPECT_EQ(all["groq_api_key"], "gsk-stored");
    all["hotkey"] = "changed";
    EXPECT_EQ(store->get("hotkey"), "Key.alt_r");
}

TEST_F(SettingsAccessTest, WrongTypesAreKeptButTypedReadersWarnAndUseTheirDefault) {
    write_settings_file(R"({"min_recording_ms": "300ms", "enable_audio_feedback": 1, "hotkey": 5,)"
                        R"( "user_dictionary": {"a": "b"}, "paste_delay_before_ms": 75.9,)"
                        R"( "paste_delay_after_ms": 1e30})");
    auto store = make_store();
    // The plain reader hands out the stored value whatever its type; only the typed readers judge
    // it.
    EXPECT_EQ(store->get("min_recording_ms"), "300ms");

    // Begins after loading, so the count below covers only the five typed reads.
    LogCapture log;
    EXPECT_EQ(store->get_int("min_recording_ms", 300), 300);
    // The default equals what a lenient reading of 1 would give, so only the warning count shows
    // that a number is not accepted as a boolean.
    EXPECT_EQ(store->get_bool("enable_audio_feedback", true), true);
    EXPECT_EQ(store->get_string("hotkey", "Key.alt_r"), "Key.alt_r");
    EXPECT_EQ(store->get_array("user_dictionary"), Json::array());
    EXPECT_EQ(store->get_int("paste_delay_after_ms", 150), 150);  // no whole number is that large
    EXPECT_EQ(log.records().size(), 5u);
    for (const auto& line : log.records()) {
        EXPECT_EQ(line.level, spdlog::level::warn);
    }
    log.clear();
    // A fraction is cut, not rounded: 75.9 becomes 75, and without a warning.
    EXPECT_EQ(store->get_int("paste_delay_before_ms", 50), 75);
    // The defaults passed here differ from the values in the map, so a reader that wrongly fell
    // back would be noticed.
    EXPECT_EQ(store->get_string("stt_language", "en"), "ja");
    EXPECT_EQ(store->get_bool("launch_on_startup", true), false);
    EXPECT_TRUE(log.records().empty());
}

// Run under the tsan preset to see the locking: a reader never sees a torn value.
TEST_F(SettingsAccessTest, ReadsRacingABatchUpdateSeeWholeValues) {
    auto store = make_store();
    // Fifty entries make the value long enough that a half-written state would equal neither the
    // full list nor the empty one.
    const Json long_dictionary = [] {
        Json entries = Json::array();
        for (int i = 0; i < 50; ++i) {
            entries.push_back({{"reading", "よみ" + std::to_string(i)}, {"surface", "表記"}});
        }
        return entries;
    }();
    std::atomic<bool> stop{false};
    // Counted atomically and checked after the join, so the reader thread makes no test assertions
    // itself.
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!stop) {
            const Json dictionary = store->get("user_dictionary");
            // Empty is right before the first update and after every odd round; the full list is
            // right after every even one.
            if (!(dictionary.empty() || dictionary == long_dictionary)) {
                ++bad_reads;
            }
            const Json all = store->get_all();
            // The updates change only known entries, so a snapshot with another number of members
            // was taken in the middle of a change.
            if (all.size() != DEFAULT_SETTINGS().size()) {
                ++bad_reads;
            }
            (void)store->get_int("paste_delay_before_ms", 50);
        }
    });
    for (int i = 0; i < 30; ++i) {
        store->batch_update({{"user_dictionary", i % 2 ? Json::array() : long_dictionary},
                             {"paste_delay_before_ms", i}});
    }
    // Must precede the join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
}

}  // namespace
}  // namespace mirelo::testing
