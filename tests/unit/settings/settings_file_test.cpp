// The settings file: first start, layout, loading, migration, unknown members, failed saves.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "support/log_capture.h"
#include "unit/settings/settings_test_support.h"

namespace mirelo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds no members, so the suites differ by name and the helpers come from SettingsDirTest. Tests
// follow one path: put a settings file on disk, build a store with make_store(), then compare the
// values in memory, the bytes on disk and the captured log. Loops over cases call SetUp() by hand
// at the top of a round; a round that swaps secrets_ does so after that call and before
// make_store().
class SettingsFileTest : public SettingsDirTest {};

TEST_F(SettingsFileTest, FirstStartWritesTheGoldenFileAndLogsTheCreation) {
    // The capture has to exist before make_store(), because the lines checked below are logged
    // while the store is being built.
    LogCapture log;
    auto store = make_store();

    // The whole text is compared, so a changed default, member order or layout needs a matching
    // change in the golden file.
    const std::string golden =
        read_file(std::filesystem::path(MIRELO_SETTINGS_GOLDEN_DIR) / "first_start_settings.json");
    // An empty golden text would make the comparison below say nothing about the defaults.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(read_file(file()), golden);
    // One exact name also proves that the save left no temporary file beside the settings.
    EXPECT_THAT(names_in_dir(), ElementsAre("settings.json"));
    EXPECT_THAT(log.messages(), ElementsAre("Settings file not found. Creating with defaults",
                                            "Saved settings: " + file().string()));
    EXPECT_EQ(log.records().front().logger, "settings_manager");

    // The mask keeps the nine permission bits and drops the file type; 0600 lets the owner read
    // and write and nobody else.
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, LayoutKeepsJapaneseNestingAndEscapes) {
    // The members stand in insertion order, not alphabetical order, and the output has to keep it.
    // Between them they cover text outside ASCII written as it is, nesting, empty containers kept
    // on one line, escapes and a fraction.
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
    // The element holds a real line feed inside a JSON string. It must come out as the two
    // characters backslash and n, so the CR LF pairs may come from the layout alone and not from a
    // replacement over the finished text.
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
    // With false, a protected key ends up in the fake store's secrets() and the file's companion
    // member is empty. With true, the companion member in the file carries the encrypted key.
    for (const Case& c : {Case{"credential store", false}, Case{"companions", true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        secrets_ = std::make_shared<FakeSecretStore>(c.companions);
        write_settings_file(R"({"hotkey": "Key.f5", "groq_api_key": "gsk_clear"})");
        LogCapture log;
        auto store = make_store();

        // Migration blanks the key in the file but not in memory, so callers still get the clear
        // value from the running store.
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
        // Position in the log stands for order in time. Since loaded is at least 0, a larger
        // migrated also proves that the migration line exists; it must follow the save too, so
        // success is reported after the file has been written.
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
    // A clear key wins outright: the companion is not even decrypted, so one that cannot be
    // decrypted could not disturb the load.
    EXPECT_THAT(secrets_->decryptions(), IsEmpty());

    // Second half, with the key held in the credential store instead of a companion. The seeded
    // value differs from the one in the file, so the result shows which source won.
    SetUp();
    secrets_ = std::make_shared<FakeSecretStore>(false);
    secrets_->seed("groq_api_key", "stored");
    write_settings_file(R"({"groq_api_key": "clear"})");
    store = make_store();
    EXPECT_EQ(store->get("groq_api_key"), "clear");
    // The store is asked just for the key that has no clear value in the file; a read of
    // groq_api_key would show up in this list.
    EXPECT_THAT(secrets_->reads(), ElementsAre("openai_api_key"));
}

TEST_F(SettingsFileTest, UnknownMemberSurvivesSavesAndResetDropsIt) {
    write_settings_file(
        R"({"future_key": {"a": [1, 2]}, "hotkey": "Key.f6", "log_level": "DEBUG"})");
    auto store = make_store();
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments. The inner list becomes the array [1, 2].
    EXPECT_EQ(store->get("future_key"), (Json{{"a", {1, 2}}}));
    ASSERT_TRUE(store->set("paste_delay_after_ms", 200));

    // Expected order on disk: the defaults, then the unknown members as the file had them, then
    // the companions. hotkey is missing from the added names because it is a default and keeps its
    // place among them, although the file listed it after future_key.
    std::vector<std::string> expected = member_names(DEFAULT_SETTINGS());
    expected.insert(expected.end(),
                    {"future_key", "log_level", "openai_api_key_enc", "groq_api_key_enc"});
    Json saved = read_settings_json();
    EXPECT_EQ(member_names(saved), expected);
    EXPECT_EQ(saved["log_level"], "DEBUG");
    EXPECT_EQ(saved["hotkey"], "Key.f6");

    // Started after the set() above, so the one save it can see is the one made by reset().
    LogCapture log;
    ASSERT_TRUE(store->reset());
    // The second argument comes back when the member does not exist, which tells a dropped member
    // from one that holds null.
    EXPECT_EQ(store->get("future_key", "gone"), "gone");
    EXPECT_EQ(store->get("hotkey"), "Key.alt_r");
    EXPECT_FALSE(read_settings_json().contains("log_level"));
    EXPECT_GT(log.index_of("Settings reset to defaults"), log.index_of("Saved settings: "));
}

TEST_F(SettingsFileTest, StrayEncMembersAreDroppedAndCompanionsNeverEnterTheMap) {
    write_settings_file(
        R"({"old_token_enc": "x", "groq_api_key_enc": "", "openai_api_key_enc": ""})");
    auto store = make_store();
    // get() without a fallback gives null for a name the map does not hold. The two known
    // companions are hidden in the same way as the stray one, though saves do write them to the
    // file.
    for (const char* name : {"old_token_enc", "groq_api_key_enc", "openai_api_key_enc"}) {
        EXPECT_EQ(store->get(name), nullptr) << name;
    }
    ASSERT_TRUE(store->set("hotkey", "Key.f7"));
    EXPECT_FALSE(read_settings_json().contains("old_token_enc"));
}

// The settings parser builds the value ordered_json's own parser would: members in the order of
// their first appearance, a repeated name taking its last value, every kind of value and nesting.
TEST_F(SettingsFileTest, TheParserGivesTheValueAndOrderOfTheStandardParser) {
    // In the first text, b is seen first and takes its last value, giving {"b":3,"a":2}. In the
    // second, the later "a" replaces the earlier object whole, so nothing of "x" is left. The
    // others cover empty containers, the largest unsigned 64-bit number, repeats inside an array,
    // and top-level values that are not filled objects.
    const std::string texts[] = {
        R"({"b": 1, "a": 2, "b": 3})",
        R"({"a": {"x": [1, {"y": 2}], "x": 3}, "a": {"z": true}, "c": null})",
        R"({"list": [[], {}, [[1.5e3, -2, 18446744073709551615]], "テキスト"], "k": false})",
        R"([1, {"b": 0, "a": 1, "b": {"c": [2]}}])",
        R"("just a text")",
        "{}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Json standard = Json::parse(text);
        const Json parsed = parse_settings_text(text);
        EXPECT_EQ(parsed, standard);
        // Equality between JSON numbers ignores their kind, so 1 and 1.0 compare equal; the dumped
        // text also catches an integer that became a floating-point number.
        EXPECT_EQ(parsed.dump(), standard.dump());
    }
}

// A file a tool filled with keys of its own: every key arrives, in the file's order, and the
// next save writes them all back. (Before, ordered_json's lookup made this start quadratic: tens
// of minutes here under the sanitizers.)
TEST_F(SettingsFileTest, AFileOfAQuarterMillionUnknownKeysLoadsEveryKeyInItsOrder) {
    constexpr int UNKNOWN = 250000;
    // hotkey stands at both ends of the text with the unknown keys between, so the last value has
    // to find its way back to the first member.
    std::string text = R"({"hotkey": "Key.f5", "log_level": "DEBUG")";
    for (int n = 0; n < UNKNOWN; ++n) {
        text += ",\n  \"unknown_" + std::to_string(n) + "\": " + std::to_string(n);
    }
    text += R"(, "hotkey": "Key.f6"})";
    write_settings_file(text);
    auto store = make_store();

    const Json all = store->get_all();
    // hotkey is already counted among the defaults; the 1 is log_level, which is not a default.
    ASSERT_EQ(all.size(), DEFAULT_SETTINGS().size() + 1 + UNKNOWN);
    EXPECT_EQ(all["hotkey"], "Key.f6");
    const std::vector<std::string> names = member_names(all);
    EXPECT_EQ(names[0], "hotkey");
    // Unknown members start right behind the defaults. log_level takes the first of those places,
    // so unknown_n is found at the number of defaults plus 1 plus n.
    EXPECT_EQ(names[DEFAULT_SETTINGS().size()], "log_level");
    for (int n = 0; n < UNKNOWN; ++n) {
        // An assertion that stops the test, because one shifted member would otherwise print a
        // failure for each key after it.
        ASSERT_EQ(names[DEFAULT_SETTINGS().size() + 1 + n], "unknown_" + std::to_string(n));
    }
    EXPECT_EQ(store->get("unknown_" + std::to_string(UNKNOWN - 1)), UNKNOWN - 1);

    ASSERT_TRUE(store->set("microphone", "USB Mic"));
    const Json saved = parse_settings_text(read_file(file()));
    EXPECT_EQ(saved.size(), all.size() + 2);  // and the two companions
    EXPECT_EQ(saved["unknown_0"], 0);
}

TEST_F(SettingsFileTest, BrokenFileKeepsDefaultsAndStaysUntilTheNextSave) {
    // A text cut short, two valid JSON values that are not objects, an empty file, and a byte that
    // cannot occur in UTF-8. Being valid JSON is not enough: the top level has to be an object.
    const std::string broken[] = {"{\"hotkey\": ", "[1, 2]", "\"text\"", "",
                                  std::string("{\"hotkey\": \"\xff\"}")};
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        SetUp();
        write_settings_file(text);
        LogCapture log;
        auto store = make_store();

        EXPECT_EQ(store->get_all(), DEFAULT_SETTINGS());
        EXPECT_TRUE(log.has_prefix("Failed to load settings file: "));
        EXPECT_FALSE(log.has_prefix("Loaded settings"));
        // Loading leaves the unreadable text alone; the file changes at the set() below.
        EXPECT_EQ(read_file(file()), text);

        ASSERT_TRUE(store->set("hotkey", "Key.f8"));
        EXPECT_EQ(read_settings_json()["hotkey"], "Key.f8");
    }
}

// The parser's message is logged; it names the place of the fault but must not quote what it
// read there, which may be a key the file holds in clear.
TEST_F(SettingsFileTest, TheLoggedParseFailureQuotesNothingOfTheFile) {
    // Four ways to stop the parser at or near a key: a string without its end, a raw line break
    // inside a string, a byte that is not UTF-8, and a value without quotes. Each key contains
    // "cleartext", so one search covers them whatever their prefix.
    const std::string broken[] = {
        R"({"openai_api_key": "sk-cleartext0123456789)",
        "{\"openai_api_key\": \"sk-cleartext0123456789\n\"}",
        std::string("{\"groq_api_key\": \"gsk_cleartext0123456789\xff\"}"),
        R"({"groq_api_key": gsk_cleartext0123456789})",
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        SetUp();
        write_settings_file(text);
        LogCapture log;
        auto store = make_store();

        const int failed = log.index_of("Failed to load settings file: ");
        // Must stop the test here: a negative index cast to std::size_t below would reach far
        // outside the list of messages.
        ASSERT_GE(failed, 0);
        const std::string line = log.messages()[static_cast<std::size_t>(failed)];
        // The message still has to be useful, so it must give the place even though it may not
        // show the text.
        EXPECT_NE(line.find("parse error at line "), std::string::npos) << line;
        EXPECT_EQ(line.find("cleartext"), std::string::npos) << line;
        EXPECT_EQ(log.text().find("cleartext"), std::string::npos) << log.text();
    }
}

TEST_F(SettingsFileTest, ClearKeyThatCannotBeProtectedStaysInTheFileUntilASaveProtectsIt) {
    struct Case {
        const char* name;
        bool companions;
    };
    for (const Case& c : {Case{"credential store", false}, Case{"companions", true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        secrets_ = std::make_shared<FakeSecretStore>(c.companions);
        // Both refusals are set so that the same steps serve both rounds: a store without
        // companions fails on the write, one with companions fails on the encryption.
        secrets_->refuse_writes();
        secrets_->refuse_encrypt();
        write_settings_file(R"({"hotkey": "Key.f5", "groq_api_key": "gsk_clear"})");
        LogCapture log;
        auto store = make_store();

        EXPECT_EQ(store->get("groq_api_key"), "gsk_clear");
        EXPECT_EQ(read_settings_json()["groq_api_key"], "gsk_clear");
        // The save itself goes through and is logged; what must be absent is the claim that the
        // key was migrated. Blanking the key here would lose it at the next start.
        EXPECT_TRUE(log.has_prefix("Saved settings: "));
        EXPECT_FALSE(log.has_prefix("Migrated plaintext API keys"));
        // Automatic saves keep it too while the store still refuses.
        EXPECT_FALSE(store->batch_update({{"microphone", "USB Mic"}}));
        EXPECT_EQ(read_settings_json()["groq_api_key"], "gsk_clear");

        // The store accepts keys again, and the next save, though it is about the microphone, has
        // to pick up the key still waiting in clear.
        secrets_->refuse_writes(false);
        secrets_->refuse_encrypt(false);
        // Empties the capture, so the positions compared below belong to the save that follows.
        log.clear();
        ASSERT_TRUE(store->batch_update({{"microphone", nullptr}}));
        const Json saved = read_settings_json();
        EXPECT_EQ(saved["groq_api_key"], "");
        if (c.companions) {
            EXPECT_EQ(secrets_->decrypt(saved["groq_api_key_enc"].get<std::string>()), "gsk_clear");
        } else {
            EXPECT_EQ(secrets_->secrets().at("groq_api_key"), "gsk_clear");
        }
        // As in the plain migration, the key is reported as protected after the file without it
        // has been written.
        EXPECT_GT(log.index_of("Migrated plaintext API keys to encrypted storage"),
                  log.index_of("Saved settings: "));
    }
}

// A file the store cannot read is the user's work (a dictionary, a hotkey, on Windows the only
// copy of a key): the first save that replaces it keeps it beside the new one, and says where.
class UnreadableFileTest : public SettingsDirTest {
  protected:
    // Lists the kept copies in the settings folder. rfind() with position 0 can match nowhere but
    // at the start of the name, so it works as a prefix test. The result is sorted because
    // directory iteration has no defined order.
    std::vector<std::filesystem::path> broken_copies() const {
        std::vector<std::filesystem::path> copies;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind("settings.json.broken-", 0) == 0) {
                copies.push_back(entry.path());
            }
        }
        std::sort(copies.begin(), copies.end());
        return copies;
    }
    // Gives the local time, shifted by some seconds, in the form the copies carry in their names,
    // such as 20260101-000000. That is 15 characters and the terminating zero, well within the
    // buffer.
    static std::string stamp_in(int seconds_from_now) {
        const std::time_t when = std::time(nullptr) + seconds_from_now;
        std::tm local{};
        localtime_r(&when, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
        return text;
    }
};

TEST_F(UnreadableFileTest, TheFirstSaveKeepsACopyLogsItAndTellsItOnce) {
    // 512 arrays inside the outer object make 513 levels, one more than the loader accepts.
    const std::string too_deep =
        R"({"user_dictionary": )" + std::string(512, '[') + std::string(512, ']') + "}";
    const std::string broken[] = {
        R"({"hotkey": "Key.f5", "user_dictionary": [{"reading": "あ", "surface": "亜"},]})",
        std::string("{\"hotkey\": \"\xff\"}"),
        "[1, 2]",
        too_deep,
    };
    for (const std::string& text : broken) {
        // Shortened because the deeply nested text would flood the output of a failure.
        SCOPED_TRACE(text.substr(0, 60));
        SetUp();
        write_settings_file(text);
        // Declared before the store, so it outlives the handler that holds a reference to it.
        std::vector<std::filesystem::path> told;
        auto store = make_store();
        store->on_unreadable_file_kept(
            [&](const std::filesystem::path& copy) { told.push_back(copy); });
        // Loading alone keeps no copy and calls nobody; both wait for the save that would replace
        // the file.
        EXPECT_THAT(broken_copies(), IsEmpty());
        EXPECT_THAT(told, IsEmpty());

        LogCapture log;
        ASSERT_TRUE(store->batch_update({{"microphone", "USB Mic"}}));
        const auto copies = broken_copies();
        // Stops the test before copies[0] is used on an empty list.
        ASSERT_EQ(copies.size(), 1u);
        // The copy has to match byte for byte, including the bytes the parser refused.
        EXPECT_EQ(read_file(copies[0]), text);
        EXPECT_THAT(copies[0].filename().string(),
                    ::testing::MatchesRegex("settings\\.json\\.broken-[0-9]{8}-[0-9]{6}"));
        // The copy may hold a key in clear, so it must be as private as the settings file itself.
        struct stat info {};
        ASSERT_EQ(::stat(copies[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_THAT(told, ElementsAre(copies[0]));
        const int kept = log.index_of("Kept a copy of the settings file that could not be read: " +
                                      copies[0].string());
        ASSERT_GE(kept, 0);
        EXPECT_EQ(log.records()[kept].level, spdlog::level::warn);
        EXPECT_EQ(read_settings_json()["microphone"], "USB Mic");

        // The file on disk is readable by now, so a second save has nothing to keep: still one
        // copy, and no second call of the handler.
        ASSERT_TRUE(store->set("hotkey", "Key.f6"));
        EXPECT_EQ(broken_copies().size(), 1u);
        EXPECT_EQ(told.size(), 1u);
    }
}

// The program never changes a kept copy, so a key typed in clear into the broken file stays
// there: once the key is protected, the log says which copy still holds it.
TEST_F(UnreadableFileTest, AProtectedKeyThatACopyStillHoldsInClearIsNamedOnce) {
    constexpr const char* KEY = "gsk_typed_into_the_broken_file";
    for (const bool companions : {false, true}) {
        SCOPED_TRACE(companions ? "companions" : "credential store");
        SetUp();
        secrets_ = std::make_shared<FakeSecretStore>(companions);
        // The comma before the closing brace makes the file unreadable while the key stands in it
        // in full, so the copy will hold the key in clear.
        write_settings_file(std::string(R"({"hotkey": "Key.f5", "groq_api_key": ")") + KEY +
                            R"(",})");
        auto store = make_store();
        LogCapture log("settings_manager");
        // One call does the whole sequence: it keeps the copy, protects both keys and writes the
        // new file. Both keys are given so that the note can be shown to name just the one the
        // copy contains.
        ASSERT_TRUE(
            store->batch_update({{"groq_api_key", KEY}, {"openai_api_key", "sk-other-key"}}, true));

        const auto copies = broken_copies();
        ASSERT_EQ(copies.size(), 1u);
        const std::string note = "The API key (groq_api_key) is protected now, but the copy " +
                                 copies[0].string() +
                                 " still holds it in clear; delete that copy once nothing in it "
                                 "is needed";
        const int noted = log.index_of(note);
        ASSERT_GE(noted, 0) << log.text();
        EXPECT_EQ(log.records()[noted].level, spdlog::level::warn);
        // The note says the key is protected now, so it may not come before the save that makes
        // this true.
        EXPECT_GT(noted, log.index_of("Saved settings: "));
        // The other key is not in the copy; the value itself is never logged.
        EXPECT_FALSE(log.contains("(openai_api_key) is protected now"));
        EXPECT_FALSE(log.contains(KEY));

        // A later save must not repeat the note, although the copy is still there and still holds
        // the key.
        log.clear();
        ASSERT_TRUE(store->batch_update({{"microphone", "USB Mic"}}, true));
        EXPECT_FALSE(log.contains("still holds it in clear")) << log.text();
    }
}

TEST_F(UnreadableFileTest, ACopyKeptBeforeAnyoneListenedIsToldWhenTheHandlerComes) {
    write_settings_file("{,}");
    auto store = make_store();
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    // The copy was made by the save above, before a handler existed, so the store has to remember
    // it until one is registered.
    std::vector<std::filesystem::path> told;
    store->on_unreadable_file_kept(
        [&](const std::filesystem::path& copy) { told.push_back(copy); });
    EXPECT_THAT(told, ElementsAre(broken_copies().at(0)));
    // Registering again delivers nothing more: the first handler already took the waiting copy, so
    // told keeps its single entry.
    store->on_unreadable_file_kept(
        [&](const std::filesystem::path& copy) { told.push_back(copy); });
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(UnreadableFileTest, ACopyNeverReplacesAnEarlierOne) {
    std::filesystem::create_directories(dir_);
    // Earlier copies under every name the next seconds could give.
    std::vector<std::string> earlier;
    // Occupies the names from one second ago to three seconds ahead, five files in all, so that a
    // save within that span finds its first choice of name taken.
    for (int second = -1; second <= 3; ++second) {
        const std::filesystem::path path = dir_ / ("settings.json.broken-" + stamp_in(second));
        // The temporary stream is closed at the end of this statement, so the read on the next
        // line sees the full text.
        std::ofstream(path) << "earlier " << second;
        earlier.push_back(read_file(path));
    }
    write_settings_file("{\"hotkey\": ");
    auto store = make_store();
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));

    const auto copies = broken_copies();
    // Five earlier files and the new one. A copy that overwrote an earlier file would leave the
    // count at five.
    ASSERT_EQ(copies.size(), earlier.size() + 1);
    int fresh = 0;
    for (const auto& copy : copies) {
        const std::string text = read_file(copy);
        // Exactly one copy may hold the broken text, and the others must still have their own. The
        // name of the new copy is not checked here.
        if (text == "{\"hotkey\": ") {
            ++fresh;
        } else {
            EXPECT_THAT(earlier, ::testing::Contains(text));
        }
    }
    EXPECT_EQ(fresh, 1);
}

TEST_F(UnreadableFileTest, AReadableOrMissingFileIsNeverCopied) {
    // nullopt stands for a folder without a settings file. An empty object is readable, so it
    // leads to no copy either.
    const std::optional<std::string> files[] = {
        std::nullopt, std::string(R"({"hotkey": "Key.f5"})"), std::string("{}")};
    for (const auto& text : files) {
        SCOPED_TRACE(text.value_or("(no file)"));
        SetUp();
        if (text) {
            write_settings_file(*text);
        }
        bool told = false;
        auto store = make_store();
        // Registered before the save, so a copy kept by that save would be reported here.
        store->on_unreadable_file_kept([&](const std::filesystem::path&) { told = true; });
        ASSERT_TRUE(store->set("hotkey", "Key.f6"));
        EXPECT_THAT(names_in_dir(), ElementsAre("settings.json"));
        EXPECT_FALSE(told);
    }
}

// Shapes no settings file has: each loads as unreadable (defaults, the load failure's line)
// instead of crashing the start or blocking it.
TEST_F(UnreadableFileTest, FilesOfAnImpossibleShapeCountAsUnreadable) {
    // make builds the odd shape at the settings path, reason is the text the log line has to
    // contain, and copy_kept says whether the next save leaves a copy. In the cases below that is
    // true for the regular files and false for the FIFO, the directory and the link to a device.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> make;
        const char* reason;
        bool copy_kept;
    };
    const Case cases[] = {
        {"200000 nested arrays",
         [](const std::filesystem::path& file) {
             // Deep enough to exhaust the stack of a parser that calls itself for each level, so
             // the depth has to be checked while reading.
             std::ofstream(file) << R"({"user_dictionary": )" << std::string(200000, '[')
                                 << std::string(200000, ']') << "}";
         },
         "the settings nest deeper than 512 levels", true},
        {"513 levels",
         [](const std::filesystem::path& file) {
             // The outer object and 512 arrays make 513 levels, the smallest depth that is
             // refused.
             std::ofstream(file) << "{\"a\": " << std::string(512, '[') << std::string(512, ']')
                                 << "}";
         },
         "the settings nest deeper than 512 levels", true},
        {"larger than 16 MiB",
         [](const std::filesystem::path& file) {
             std::ofstream(file) << "{}";
             // Grows the file to 16,777,217 bytes, one past the limit, without writing them out.
             std::filesystem::resize_file(file, 16 * 1024 * 1024 + 1);
         },
         "is larger than 16 MiB", true},
        {"a FIFO",
         [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "is not a regular file", false},
        {"a directory",
         [](const std::filesystem::path& file) { std::filesystem::create_directory(file); },
         "is not a regular file", false},
        {"a link to a device",
         [](const std::filesystem::path& file) {
             // The device delivers zeros without end, so reading it to the end would never return.
             // The kind of file has to be checked on what the link points to.
             std::filesystem::create_symlink("/dev/zero", file);
         },
         "is not a regular file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The folder must exist first, because make creates its entry directly at the settings
        // path.
        std::filesystem::create_directories(dir_);
        c.make(file());
        LogCapture log;
        auto store = make_store();
        EXPECT_EQ(store->get_all(), DEFAULT_SETTINGS());
        const int failed = log.index_of("Failed to load settings file: ");
        ASSERT_GE(failed, 0);
        EXPECT_THAT(log.messages()[failed], ::testing::HasSubstr(c.reason));

        // The result is left unchecked; what counts in this test is whether a copy appears.
        store->set("hotkey", "Key.f5");
        EXPECT_EQ(broken_copies().size(), c.copy_kept ? 1u : 0u);
    }
    // The device the link pointed at is still a device.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
    // Looks at the path of the last round, so the link to the device has to stay the last entry in
    // cases.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
}

TEST_F(UnreadableFileTest, NestingOfExactly512LevelsStillLoads) {
    // The object is level 1 and the arrays are levels 2 to 512, so this sits exactly on the limit;
    // one more bracket pair is refused by the test above.
    write_settings_file("{\"deep\": " + std::string(511, '[') + std::string(511, ']') + "}");
    LogCapture log;
    auto store = make_store();
    EXPECT_FALSE(log.has_prefix("Failed to load settings file: "));
    EXPECT_TRUE(store->get("deep").is_array());
}

// Settings kept under a dotfile manager are links: a save writes the target and the link stays.
// A file that cannot be read says nothing about the keys a credential store holds: they are
// still read, so a dictation does not fail for want of a key, and the next automatic save
// leaves them alone.
TEST_F(UnreadableFileTest, TheCredentialStoreStillDeliversTheKeysAndTheFailureIsKnown) {
    // The last text holds a key of its own, but a value from an unreadable file is not used: the
    // stored key is expected in that round too.
    const std::string unreadable[] = {R"({"hotkey": "Key.f5",})", "[1, 2]",
                                      R"({"openai_api_key": "sk-in-a-broken-file)"};
    for (const std::string& text : unreadable) {
        SCOPED_TRACE(text);
        SetUp();
        secrets_ = std::make_shared<FakeSecretStore>();
        secrets_->seed("openai_api_key", "sk-stored");
        secrets_->seed("groq_api_key", "gsk_stored");
        write_settings_file(text);

        auto store = make_store();

        EXPECT_TRUE(store->file_was_unreadable_at_start());
        EXPECT_EQ(store->get("openai_api_key"), "sk-stored");
        EXPECT_EQ(store->get("groq_api_key"), "gsk_stored");
        EXPECT_EQ(store->get("hotkey"), DEFAULT_SETTINGS()["hotkey"]);
        // Both keys count as loaded from the credential store, even though the file gave nothing.
        EXPECT_EQ(store->keychain_load_ok(),
                  (std::set<std::string>{"groq_api_key", "openai_api_key"}));
        ASSERT_TRUE(store->set("microphone", "USB Mic"));
        // Saving another setting must not write the keys back to the store, and the second start
        // below still finds them there.
        EXPECT_THAT(secrets_->writes(), IsEmpty());
        EXPECT_EQ(make_store()->get("openai_api_key"), "sk-stored");
    }
}

TEST_F(UnreadableFileTest, AReadableOrMissingFileIsNotReportedAsUnreadable) {
    // The order of these two lines matters: the first start finds no file and writes one, and the
    // second reads what the first wrote.
    EXPECT_FALSE(make_store()->file_was_unreadable_at_start()) << "missing";
    EXPECT_FALSE(make_store()->file_was_unreadable_at_start()) << "written by the first start";
}

TEST_F(SettingsFileTest, SaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
    // An empty link_text means that the link holds the absolute path of the target. chained puts a
    // second link between the settings path and the target.
    struct Case {
        const char* name;
        std::filesystem::path link_text;  // relative to the settings folder unless absolute
        std::filesystem::path target;     // relative to the test's root
        bool chained;
    };
    const Case cases[] = {
        {"relative link", "../dotfiles/settings.json", "dotfiles/settings.json", false},
        {"absolute link", "", "dotfiles/settings.json", false},
        {"link to a link", "", "dotfiles/real/settings.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::filesystem::create_directories(dir_);
        const std::filesystem::path target = root_ / c.target;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target) << R"({"hotkey": "Key.f5", "groq_api_key": "gsk_clear"})";
        if (c.chained) {
            const std::filesystem::path middle = root_ / "dotfiles" / "middle.json";
            // Gives the chain settings.json, middle.json, target. A save that followed just the
            // first link would replace middle.json with a plain file.
            std::filesystem::create_symlink(target, middle);
            std::filesystem::create_symlink(middle, file());
        } else {
            std::filesystem::create_symlink(c.link_text.empty() ? target : c.link_text, file());
        }

        auto store = make_store();
        EXPECT_EQ(store->get("hotkey"), "Key.f5");
        ASSERT_TRUE(store->set("paste_delay_after_ms", 200));
        // is_symlink() looks at the entry itself. Renaming a new file over the settings path would
        // have turned the link into a plain file.
        EXPECT_TRUE(std::filesystem::is_symlink(file()));
        const Json saved = Json::parse(read_file(target));
        EXPECT_EQ(saved["paste_delay_after_ms"], 200);
        // The migration blanked the clear key where it really was.
        EXPECT_EQ(saved["groq_api_key"], "");
        EXPECT_EQ(secrets_->secrets().at("groq_api_key"), "gsk_clear");
        // The walk covers the whole root because a temporary file could be left beside the target
        // as well as beside the link.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
    }
}

TEST_F(SettingsFileTest, ADanglingLinkGetsItsTargetCreated) {
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(root_ / "dotfiles");
    // The link is created although its target does not exist; the target's folder does. The start
    // therefore takes the path of a missing file and has to write the defaults through the link.
    std::filesystem::create_symlink("../dotfiles/settings.json", file());
    auto store = make_store();
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(Json::parse(read_file(root_ / "dotfiles" / "settings.json"))["hotkey"], "Key.alt_r");
}

TEST_F(SettingsFileTest, StaleTemporaryFilesOfAnInterruptedSaveAreRemovedAtStart) {
    std::filesystem::create_directories(dir_);
    // Both names have the form that counts as a leftover: "settings.", six characters, ".tmp".
    const std::vector<std::string> stale = {"settings.Ab3xZ9.tmp", "settings.000000.tmp"};
    for (const auto& name : stale) {
        std::ofstream(dir_ / name) << "{\"half\": ";
    }
    // Not ours, or not a plain file of this user: left alone.
    std::vector<std::string> kept = {"settings.json.tmp", "settings.ab.tmp", "other.Ab3xZ9.tmp",
                                     "settings.Ab3xZ9.tmp.bak",
                                     "settings.json.broken-20260101-000000"};
    for (const auto& name : kept) {
        std::ofstream(dir_ / name) << "keep";
    }
    // From here on the names do match the pattern, so what protects these entries is their kind: a
    // directory and a symbolic link.
    std::filesystem::create_directory(dir_ / "settings.Dir000.tmp");
    std::ofstream(root_ / "linked") << "keep";
    std::filesystem::create_symlink(root_ / "linked", dir_ / "settings.Lnk000.tmp");
    kept.insert(kept.end(), {"settings.Dir000.tmp", "settings.Lnk000.tmp"});
    // Giving a file to another user takes root, so this case joins the expected names just when
    // the test runs as root.
    if (::geteuid() == 0) {
        std::ofstream(dir_ / "settings.Other0.tmp") << "another user's";
        ASSERT_EQ(::chown((dir_ / "settings.Other0.tmp").c_str(), 65534, 65534), 0);
        kept.push_back("settings.Other0.tmp");
    }
    write_settings_file(R"({"hotkey": "Key.f5"})");

    LogCapture log;
    auto store = make_store();
    std::vector<std::string> expected = kept;
    expected.push_back("settings.json");
    // An exact set without order: it fails if a leftover stays as well as if something else was
    // removed.
    EXPECT_THAT(names_in_dir(), ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(read_file(root_ / "linked"), "keep");
    for (const auto& name : stale) {
        EXPECT_TRUE(log.has_prefix("Removed a temporary file left by an interrupted save: " +
                                   (dir_ / name).string()));
    }
}

TEST_F(SettingsFileTest, FailedSaveReportsTheReasonLeavesNoTemporaryFileAndKeepsValues) {
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        const char* name;
        void (*break_dir)(const std::filesystem::path& dir);
    };
    const Case cases[] = {
        // The rename cannot replace a directory that holds something: fails even for root.
        {"settings.json is a directory",
         [](const std::filesystem::path& dir) {
             // The first start wrote a regular file here; it has to go before a directory can take
             // its name.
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
        // Broken after the store was built, so the start succeeds and the failure belongs to the
        // update below.
        c.break_dir(dir_);
        LogCapture log;

        const SaveResult result = store->batch_update({{"hotkey", "Key.f9"}}, true);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        // The new value stays in memory although it did not reach the disk.
        EXPECT_EQ(store->get("hotkey"), "Key.f9");
        EXPECT_TRUE(log.has_prefix("Failed to save settings file: " + result.error));
        EXPECT_FALSE(log.has_prefix("Saved settings"));
        // In the second case the path is a regular file, so there is no folder to list.
        if (std::filesystem::is_directory(dir_)) {
            for (const auto& name : names_in_dir()) {
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            }
        }
    }
}

// The layout indents each line by its depth, so a file well under the read limit can come back
// far over it: 300,000 numbers 30 levels deep take 0.6 MB as read and about 20 MB as laid out.
// Writing that would make the next start refuse the file and run on defaults.
TEST_F(SettingsFileTest, ASaveThatWouldPassTheReadLimitFailsAndLeavesTheFileAsItWas) {
    constexpr int DEPTH = 30;
    constexpr int NUMBERS = 300000;
    // As read, a number takes two bytes, the digit and a comma. As laid out, it stands inside the
    // object and 30 arrays, so its line has 62 spaces, the digit, a comma and a line break: 65
    // bytes, or about 19.5 million for 300,000 numbers, against a limit of 16,777,216.
    std::string deep = std::string(DEPTH, '[') + "0";
    for (int n = 1; n < NUMBERS; ++n) {
        deep += ",0";
    }
    deep += std::string(DEPTH, ']');
    // Position 1 is just behind the opening brace, so the deep member comes first and its trailing
    // comma joins it to the defaults.
    write_settings_file(
        serialize_settings(DEFAULT_SETTINGS()).insert(1, "\"deep\": " + deep + ","));
    auto store = make_store();
    const std::string before = read_file(file());
    // Shows that the input itself is within the limit, so the failure below comes from the size of
    // the new layout.
    ASSERT_LT(before.size(), MAX_SETTINGS_FILE_BYTES);
    LogCapture log;

    const SaveResult result = store->set("hotkey", "Key.f9");

    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, ::testing::HasSubstr("more than the 16 MiB a start reads"));
    EXPECT_TRUE(log.has_prefix("Failed to save settings file: " + result.error));
    EXPECT_FALSE(log.has_prefix("Saved settings"));
    EXPECT_EQ(read_file(file()), before);
    EXPECT_THAT(names_in_dir(), ElementsAre("settings.json"));
    EXPECT_EQ(store->get("hotkey"), "Key.f9");
    // A new store reads the untouched file and has to find the same deep value, so the refused
    // save cost nothing but the change itself.
    EXPECT_EQ(make_store()->get("deep"), store->get("deep")) << "the next start still reads it";
}

TEST_F(SettingsFileTest, ADirectoryThatCannotBeCreatedFailsTheConstruction) {
    // A regular file stands where a parent folder is needed. Unlike a failed save, which comes
    // back as a result, this throws from the constructor.
    std::ofstream(root_ / "home") << "a file where the home directory should be";
    EXPECT_THROW(SettingsManager(secrets_, root_ / "home" / ".velquin"),
                 std::filesystem::filesystem_error);
}

TEST_F(SettingsFileTest, SettingsDirFollowsTheHomeDirectoryAtRunTime) {
    const char* saved = std::getenv("HOME");
    // Copied because the pointer from getenv() may no longer be valid after setenv(). Later, saved
    // is just tested for null.
    const std::string previous = saved ? saved : "";
    setenv("HOME", root_.c_str(), 1);
    // The paths are worked out at the call, so a HOME changed while the program runs takes effect
    // at once.
    EXPECT_EQ(SETTINGS_DIR(), root_ / ".velquin");
    EXPECT_EQ(SETTINGS_FILE(), root_ / ".velquin" / "settings.json");
    // Without HOME (or with an empty one) the user's entry in the password database names it.
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied out of the entry, since a later password lookup may overwrite the storage that
    // getpwuid() returned.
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
    // An unset HOME and an empty one are different states, so a variable that was not there is
    // removed again instead of being set to an empty text.
    if (saved) {
        setenv("HOME", previous.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

}  // namespace
}  // namespace mirelo::testing
