// Where API keys go: the credential store's empty-key rules, reset, and Windows companions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "settings_test_support.h"

namespace mirelo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Write = FakeSecretStore::Write;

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
    EXPECT_THAT(store->keychain_load_ok(), UnorderedElementsAre("openai_api_key", "groq_api_key"));
    // The file never holds them.
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    Json saved = read_settings_json();
    EXPECT_EQ(saved["openai_api_key"], "");
    EXPECT_EQ(saved["groq_api_key"], "");
}

TEST_F(CredentialStoreRulesTest, RefusedReadsNeverLeadToAnEmptyKeyBeingWritten) {
    secrets_->refuse_reads();
    LogCapture log;
    auto store = make_store();

    EXPECT_EQ(store->get("openai_api_key"), "");
    EXPECT_EQ(store->get("groq_api_key"), "");
    EXPECT_THAT(store->keychain_load_ok(), IsEmpty());
    EXPECT_TRUE(
        log.contains("Keychain読み込みエラー (openai_api_key): access refused by the test"));
    EXPECT_TRUE(log.contains("Keychain読み込みエラー (groq_api_key): access refused by the test"));

    ASSERT_TRUE(store->batch_update({{"microphone", "USB Mic"}}));
    ASSERT_TRUE(store->batch_update({{"openai_api_key", ""}, {"groq_api_key", ""}}, true));
    EXPECT_THAT(secrets_->writes(), IsEmpty());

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
    const Case cases[] = {
        {"settings window save", true, {Write{"openai_api_key", ""}}},
        {"automatic save", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto store = make_store();
        secrets_->clear_records();
        // The groq key stays as it is: a non-empty key is written by every save.
        ASSERT_TRUE(store->batch_update({{"openai_api_key", ""}}, c.user_initiated));
        std::vector<Write> expected = c.expected;
        expected.push_back(Write{"groq_api_key", "gsk-stored"});
        EXPECT_THAT(secrets_->writes(), ::testing::UnorderedElementsAreArray(expected));
    }
}

TEST_F(CredentialStoreRulesTest, ResetWritesEmptySecretsOnlyForKeysKnownToBeLoaded) {
    secrets_->refuse_reads();
    auto store = make_store();
    ASSERT_TRUE(store->set("openai_api_key", "sk-typed"));
    secrets_->clear_records();

    ASSERT_TRUE(store->reset());
    EXPECT_THAT(secrets_->writes(), ElementsAre(Write{"openai_api_key", ""}));
    EXPECT_EQ(secrets_->secrets().at("groq_api_key"), "gsk-stored");
    // reset does not forget which keys were loaded.
    EXPECT_THAT(store->keychain_load_ok(), ElementsAre("openai_api_key"));
}

TEST_F(CredentialStoreRulesTest, FailedWriteIsLoggedAndTheKeyIsNotMarkedLoaded) {
    secrets_->refuse_reads();
    secrets_->refuse_writes();
    auto store = make_store();
    LogCapture log;
    const SaveResult result = store->set("groq_api_key", "gsk-new");
    // The file itself was written; only the credential store refused.
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(log.contains("Keychain保存エラー (groq_api_key): write refused by the test"));
    EXPECT_THAT(store->keychain_load_ok(), IsEmpty());
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.find("gsk-new"), std::string::npos) << message;
    }
}

TEST_F(CredentialStoreRulesTest, NonTextKeyCountsAsEmpty) {
    auto store = make_store();
    secrets_->clear_records();
    ASSERT_TRUE(store->batch_update({{"groq_api_key", 42}}));
    EXPECT_THAT(secrets_->writes(), ElementsAre(Write{"openai_api_key", "sk-stored"}));
    EXPECT_EQ(read_settings_json()["groq_api_key"], "");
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
    const std::string first = read_settings_json()["groq_api_key_enc"];
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    Json saved = read_settings_json();
    const std::string second = saved["groq_api_key_enc"];
    EXPECT_NE(first, second);
    EXPECT_EQ(secrets_->decrypt(first), "gsk-1");
    EXPECT_EQ(secrets_->decrypt(second), "gsk-1");
    EXPECT_EQ(saved["groq_api_key"], "");
    EXPECT_EQ(saved["openai_api_key_enc"], "");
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
    EXPECT_TRUE(
        log.contains("Failed to decrypt API key (groq_api_key): not a companion of this account"));
    ASSERT_TRUE(store->set("hotkey", "Key.f5"));
    EXPECT_EQ(read_settings_json()["groq_api_key_enc"], "");
}

TEST_F(CompanionRulesTest, FailedEncryptionSavesAnEmptyCompanion) {
    auto store = make_store();
    secrets_->refuse_encrypt();
    LogCapture log;
    EXPECT_TRUE(store->set("openai_api_key", "sk-1"));
    EXPECT_TRUE(log.contains("Failed to encrypt API key (openai_api_key): "));
    EXPECT_EQ(read_settings_json()["openai_api_key_enc"], "");
    EXPECT_EQ(store->get("openai_api_key"), "sk-1");
}

}  // namespace
}  // namespace mirelo::testing
