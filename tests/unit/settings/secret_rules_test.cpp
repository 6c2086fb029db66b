// Where API keys go: the credential store's empty-key rules, reset, and Windows companions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "unit/settings/settings_test_support.h"

namespace mirelo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Write = FakeSecretStore::Write;

// Both keys wait in the fake store while the settings file names neither, so a key seen in memory
// after loading can only have come from the store.
class CredentialStoreRulesTest : public SettingsDirTest {
  protected:
    void SetUp() override {
        SettingsDirTest::SetUp();
        secrets_->seed("openai_api_key", "sk-stored");
        secrets_->seed("groq_api_key", "gsk-stored");
        write_settings_file(R"({"hotkey": "Key.alt_r"})");
    }
};

TEST_F(CredentialStoreRulesTest, KeysReadAtStartAreInMemoryAndMarkedLoaded) {
    auto store = make_store();
    EXPECT_EQ(store->get("openai_api_key"), "sk-stored");
    EXPECT_EQ(store->get("groq_api_key"), "gsk-stored");
    // Lists the keys whose read succeeded; the rules on writing empty keys below depend on this
    // set.
    EXPECT_THAT(store->keychain_load_ok(), UnorderedElementsAre("openai_api_key", "groq_api_key"));
    // The file never holds them.
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    Json saved = read_settings_json();
    EXPECT_EQ(saved["openai_api_key"], "");
    EXPECT_EQ(saved["groq_api_key"], "");
}

TEST_F(CredentialStoreRulesTest, RefusedReadsNeverLeadToAnEmptyKeyBeingWritten) {
    // Must come before make_store, because the keys are read while the store is being built. The
    // capture below is early for the same reason.
    secrets_->refuse_reads();
    LogCapture log;
    auto store = make_store();

    EXPECT_EQ(store->get("openai_api_key"), "");
    EXPECT_EQ(store->get("groq_api_key"), "");
    EXPECT_THAT(store->keychain_load_ok(), IsEmpty());
    EXPECT_TRUE(
        log.has_prefix("Keychain読み込みエラー (openai_api_key): access refused by the test"));
    EXPECT_TRUE(
        log.has_prefix("Keychain読み込みエラー (groq_api_key): access refused by the test"));

    ASSERT_TRUE(store->batch_update({{"microphone", "USB Mic"}}));
    // Even a save made by the user writes nothing here: the keys are empty only because they could
    // not be read, and writing that blank would destroy sk-stored and gsk-stored.
    ASSERT_TRUE(store->batch_update({{"openai_api_key", ""}, {"groq_api_key", ""}}, true));
    EXPECT_THAT(secrets_->writes(), IsEmpty());

    // A key with text may be written although its read failed, and the successful write puts it
    // among the loaded ones. The other key keeps its stored value.
    ASSERT_TRUE(store->batch_update({{"groq_api_key", "gsk-new"}}, true));
    EXPECT_THAT(secrets_->writes(), ElementsAre(Write{"groq_api_key", "gsk-new"}));
    EXPECT_THAT(store->keychain_load_ok(), ElementsAre("groq_api_key"));
    EXPECT_EQ(secrets_->secrets().at("openai_api_key"), "sk-stored");
}

TEST_F(CredentialStoreRulesTest, AnEmptiedKeyIsWrittenOnlyByAUserInitiatedSave) {
    struct Case {
        const char* name;
        bool user_initiated;
        std::vector<Write> expected;
    };
    // The update names only the OpenAI key, yet the user's save writes the Groq key as well with
    // its unchanged value. Both were loaded, which is what allows the empty one to be written.
    const Case cases[] = {
        // The settings window's save writes every key the user confirmed.
        {"settings window save",
         true,
         {Write{"openai_api_key", ""}, Write{"groq_api_key", "gsk-stored"}}},
        // An automatic save neither empties a key nor rewrites one the store already holds.
        {"automatic save", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds both keys again, so that the key emptied by the first case is back before the
        // second.
        SetUp();
        auto store = make_store();
        // Leaves only the writes of the update below in the record.
        secrets_->clear_records();
        ASSERT_TRUE(store->batch_update({{"openai_api_key", ""}}, c.user_initiated));
        EXPECT_THAT(secrets_->writes(), ::testing::UnorderedElementsAreArray(c.expected));
    }
}

TEST_F(CredentialStoreRulesTest, AutomaticSavesWriteOnlyTheEntriesWhoseValueChanged) {
    auto store = make_store();
    secrets_->clear_records();

    ASSERT_TRUE(store->batch_update({{"microphone", "USB Mic"}}));
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    // Two saves of other entries went by, and the loaded keys were not sent to the store again.
    EXPECT_THAT(secrets_->writes(), IsEmpty());

    ASSERT_TRUE(store->set("groq_api_key", "gsk-new"));
    EXPECT_THAT(secrets_->writes(), ElementsAre(Write{"groq_api_key", "gsk-new"}));
    secrets_->clear_records();
    // Once written, the new key is what the store holds: the next automatic save leaves it.
    ASSERT_TRUE(store->batch_update({{"microphone", nullptr}}));
    EXPECT_THAT(secrets_->writes(), IsEmpty());
}

TEST_F(CredentialStoreRulesTest, AKeyThatFailedToBeStoredIsTriedAgainByTheNextAutomaticSave) {
    // With reads refused neither key counts as loaded, so the empty OpenAI key stays out of the
    // writes expected at the end.
    secrets_->refuse_reads();
    auto store = make_store();
    secrets_->refuse_writes();
    EXPECT_FALSE(store->set("groq_api_key", "gsk-new"));
    secrets_->refuse_writes(false);
    secrets_->clear_records();
    // This save does not mention the key. It is written all the same, because the store never took
    // gsk-new and the value in memory still differs from what the store is known to hold.
    ASSERT_TRUE(store->batch_update({{"microphone", "USB Mic"}}));
    EXPECT_THAT(secrets_->writes(), ElementsAre(Write{"groq_api_key", "gsk-new"}));
}

TEST_F(CredentialStoreRulesTest, ResetWritesEmptySecretsOnlyForKeysKnownToBeLoaded) {
    secrets_->refuse_reads();
    auto store = make_store();
    // The successful write marks this key as loaded although its read was refused; the Groq key
    // remains unknown.
    ASSERT_TRUE(store->set("openai_api_key", "sk-typed"));
    secrets_->clear_records();

    ASSERT_TRUE(store->reset());
    // Only the key known to be loaded is emptied. Blanking the other would erase gsk-stored, which
    // this run never saw.
    EXPECT_THAT(secrets_->writes(), ElementsAre(Write{"openai_api_key", ""}));
    EXPECT_EQ(secrets_->secrets().at("groq_api_key"), "gsk-stored");
    // reset does not forget which keys were loaded.
    EXPECT_THAT(store->keychain_load_ok(), ElementsAre("openai_api_key"));
}

TEST_F(CredentialStoreRulesTest, FailedWriteIsLoggedAndTheKeyIsNotMarkedLoaded) {
    secrets_->refuse_reads();
    secrets_->refuse_writes();
    auto store = make_store();
    // Starts after loading, so the read errors of the construction are not among the captured
    // messages.
    LogCapture log;
    const SaveResult result = store->set("groq_api_key", "gsk-new");
    // The file itself was written; the save still reports that the key is stored nowhere.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(
        result.error,
        "APIキー (groq_api_key) をキーストアに保存できませんでした: write refused by the test");
    EXPECT_TRUE(log.has_prefix("Saved settings: " + file().string()));
    EXPECT_TRUE(log.has_prefix("Keychain保存エラー (groq_api_key): write refused by the test"));
    EXPECT_THAT(store->keychain_load_ok(), IsEmpty());
    // The key stays usable in memory, while the file holds an empty string instead of the clear
    // text.
    EXPECT_EQ(store->get("groq_api_key"), "gsk-new");
    EXPECT_EQ(read_settings_json()["groq_api_key"], "");
    // Neither the failure nor the save may put the key itself into the log.
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.find("gsk-new"), std::string::npos) << message;
    }
}

TEST_F(CredentialStoreRulesTest, NonTextKeyCountsAsEmpty) {
    auto store = make_store();
    secrets_->clear_records();
    // A number is no key, so it is treated as empty; an automatic save does not pass that on to
    // the store.
    ASSERT_TRUE(store->batch_update({{"groq_api_key", 42}}));
    EXPECT_THAT(secrets_->writes(), IsEmpty());
    EXPECT_EQ(read_settings_json()["groq_api_key"], "");
    // The same value in a user's save does empty the stored key, since it was loaded at start. The
    // OpenAI key is written along with it, and first.
    ASSERT_TRUE(store->batch_update({{"groq_api_key", 42}}, true));
    EXPECT_THAT(secrets_->writes(),
                ElementsAre(Write{"openai_api_key", "sk-stored"}, Write{"groq_api_key", ""}));
}

// The settings window saves a key while the key store cannot take it (no Secret Service, an
// unlock prompt that timed out, a refused encryption): the window must hear why, the key stays
// usable for this run, and whatever the store held before is not overwritten by a blank.
class KeyThatCannotBeProtectedTest : public SettingsDirTest {};

TEST_F(KeyThatCannotBeProtectedTest, SettingsWindowSaveReportsWhyAndKeepsWhatTheStoreHeld) {
    struct Case {
        const char* name;
        bool companions;
        const char* reason;
    };
    const Case cases[] = {
        {"credential store", false,
         "APIキー (groq_api_key) をキーストアに保存できませんでした: write refused by the test"},
        {"companions", true,
         "APIキー (groq_api_key) を暗号化できませんでした: encryption refused by the test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The flag picks the way keys are kept: false for the credential store, true for encrypted
        // companions in the settings file.
        secrets_ = std::make_shared<FakeSecretStore>(c.companions);
        secrets_->seed("groq_api_key", "gsk-old");
        // A short-lived store makes the first save, so in the companion case the file already
        // holds an encrypted gsk-old.
        ASSERT_TRUE(make_store()->batch_update({{"groq_api_key", "gsk-old"}}, true));
        const Json previous_companion = read_settings_json()["groq_api_key_enc"];

        auto store = make_store();
        // The old key must have been loaded; otherwise the rule for unread keys could hide a wrong
        // overwrite.
        ASSERT_EQ(store->get("groq_api_key"), "gsk-old");
        // Both refusals are set, but each case runs into just one: the write or the encryption, as
        // its expected reason shows.
        secrets_->refuse_writes();
        secrets_->refuse_encrypt();

        const SaveResult result =
            store->batch_update({{"groq_api_key", "gsk-typed"}, {"hotkey", "Key.f5"}}, true);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.reason);
        EXPECT_EQ(store->get("groq_api_key"), "gsk-typed");
        const Json saved = read_settings_json();
        // The failed key does not hold back the rest of the update.
        EXPECT_EQ(saved["hotkey"], "Key.f5");
        EXPECT_EQ(saved["groq_api_key"], "");
        // The earlier companion is carried over unchanged, so the next start can still decrypt
        // gsk-old.
        EXPECT_EQ(saved["groq_api_key_enc"], previous_companion);
        EXPECT_EQ(secrets_->secrets().at("groq_api_key"), "gsk-old");
    }
}

class CompanionRulesTest : public SettingsDirTest {
  protected:
    void SetUp() override {
        SettingsDirTest::SetUp();
        secrets_ = std::make_shared<FakeSecretStore>(true);
    }
};

TEST_F(CompanionRulesTest, KeysTravelAsCompanionsThatDifferOnEverySave) {
    auto store = make_store();
    ASSERT_TRUE(store->set("groq_api_key", "gsk-1"));
    // The conversion to a string throws if the member is not text, which fails the test at this
    // point.
    const std::string first = read_settings_json()["groq_api_key_enc"];
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    Json saved = read_settings_json();
    const std::string second = saved["groq_api_key_enc"];
    // Each save encrypts afresh even when the key has not changed, so companions can be compared
    // only after decryption.
    EXPECT_NE(first, second);
    EXPECT_EQ(secrets_->decrypt(first), "gsk-1");
    EXPECT_EQ(secrets_->decrypt(second), "gsk-1");
    EXPECT_EQ(saved["groq_api_key"], "");
    EXPECT_EQ(saved["openai_api_key_enc"], "");
    // In this mode the credential store is neither read nor written; the file alone carries the
    // keys.
    EXPECT_THAT(secrets_->reads(), IsEmpty());
    EXPECT_THAT(secrets_->writes(), IsEmpty());

    auto reloaded = make_store();
    EXPECT_EQ(reloaded->get("groq_api_key"), "gsk-1");
}

TEST_F(CompanionRulesTest, UndecryptableCompanionReadsEmptyAndIsBlankedByTheNextSave) {
    write_settings_file(R"({"groq_api_key": "", "groq_api_key_enc": "made-by-another-account"})");
    LogCapture log;
    auto store = make_store();
    EXPECT_EQ(store->get("groq_api_key"), "");
    EXPECT_TRUE(log.has_prefix(
        "Failed to decrypt API key (groq_api_key): not a companion of this account"));
    // Changing only the hotkey is enough to blank it: the key is empty in memory, and an empty key
    // gives an empty companion.
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    EXPECT_EQ(read_settings_json()["groq_api_key_enc"], "");
}

TEST_F(CompanionRulesTest, FailedEncryptionSavesAnEmptyCompanion) {
    auto store = make_store();
    // Refused only now, after loading, so the failure belongs to the save below. No earlier
    // companion exists that could be kept, hence the empty one.
    secrets_->refuse_encrypt();
    LogCapture log;
    const SaveResult result = store->set("openai_api_key", "sk-1");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "APIキー (openai_api_key) を暗号化できませんでした: encryption refused by the test");
    EXPECT_TRUE(log.has_prefix("Failed to encrypt API key (openai_api_key): "));
    EXPECT_EQ(read_settings_json()["openai_api_key_enc"], "");
    EXPECT_EQ(read_settings_json()["openai_api_key"], "");
    EXPECT_EQ(store->get("openai_api_key"), "sk-1");
}

}  // namespace
}  // namespace mirelo::testing
