// The credential store through QtKeychain against gnome-keyring (started by the test rig).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "settings/keychain_secret_store.h"
#include "settings/settings_manager.h"
#include "support/log_capture.h"
#include "support/x11_display.h"

namespace mirelo::testing {
namespace {

// What secret-tool (libsecret, outside this program) sees under the program's attributes.
// QtKeychain files its items under the schema org.qt.keychain with type=plaintext.
std::string secret_tool_lookup(const std::string& account) {
    const std::string command =
        "env -u DISPLAY secret-tool lookup server Mirelo user " + account + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

int secret_tool_store(const std::string& account, const std::string& value) {
    const std::string command =
        "printf '%s' '" + value +
        "' | env -u DISPLAY secret-tool store --label=test xdg:schema org.qt.keychain "
        "type plaintext server Mirelo user " +
        account;
    return std::system(command.c_str());
}

class KeychainStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("MIRELO_RIG_KEYRING");
        // A locked keyring would open a prompt on the rig's display and wait for a person.
        unsetenv("DISPLAY");
    }
};

TEST_F(KeychainStoreTest, WriteReadBackAndOverwriteWithAnEmptySecret) {
    KeychainSecretStore store;
    std::string error;
    ASSERT_TRUE(store.write("groq_api_key", "gsk-rig-キー", error)) << error;
    SecretRead read = store.read("groq_api_key");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value, "gsk-rig-キー");
    EXPECT_EQ(secret_tool_lookup("groq_api_key"), "gsk-rig-キー");

    ASSERT_TRUE(store.write("groq_api_key", "", error)) << error;
    read = store.read("groq_api_key");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value, "");
}

TEST_F(KeychainStoreTest, AMissingEntryReadsAsNoKeyWithoutError) {
    KeychainSecretStore store;
    const SecretRead read = store.read("no_such_key_for_this_test");
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value, "");
}

TEST_F(KeychainStoreTest, TheStoreLoadsKeysSeededFromOutsideAndMarksThemLoaded) {
    ASSERT_EQ(secret_tool_store("openai_api_key", "sk-seeded"), 0);
    std::string error;
    KeychainSecretStore seed;
    ASSERT_TRUE(seed.write("groq_api_key", "", error)) << error;

    const auto dir = std::filesystem::path(::testing::TempDir()) / "mirelo_keyring_store";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "settings.json") << R"({"hotkey": "Key.alt_r"})"; }
    SettingsManager settings(std::make_shared<KeychainSecretStore>(), dir);
    EXPECT_EQ(settings.get("openai_api_key"), "sk-seeded");
    EXPECT_EQ(settings.get("groq_api_key"), "");
    EXPECT_EQ(settings.keychain_load_ok(),
              (std::set<std::string>{"openai_api_key", "groq_api_key"}));

    // A user-initiated save of an emptied field really empties the stored entry.
    ASSERT_TRUE(settings.batch_update({{"openai_api_key", ""}}, true));
    EXPECT_EQ(secret_tool_lookup("openai_api_key"), "");
    std::filesystem::remove_all(dir);
}

// A settings file that cannot be read must not hide the keys the keyring holds: the next
// dictation would fail for want of a key that is there.
TEST_F(KeychainStoreTest, AnUnreadableSettingsFileStillGetsTheStoredKeys) {
    ASSERT_EQ(secret_tool_store("openai_api_key", "sk-seeded-beside-a-broken-file"), 0);
    const auto dir = std::filesystem::path(::testing::TempDir()) / "mirelo_keyring_unreadable";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "settings.json") << R"({"hotkey": "Key.alt_r",)"; }

    SettingsManager settings(std::make_shared<KeychainSecretStore>(), dir);

    EXPECT_TRUE(settings.file_was_unreadable_at_start());
    EXPECT_EQ(settings.get("openai_api_key"), "sk-seeded-beside-a-broken-file");
    EXPECT_EQ(settings.keychain_load_ok().count("openai_api_key"), 1u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirelo::testing
