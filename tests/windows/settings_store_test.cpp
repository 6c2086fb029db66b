// The settings store as the Windows build runs it: the folder in the user profile, CR LF line
// ends, and API keys kept as data-protection companions in the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "settings/secret_store.h"
#include "settings/settings_file.h"
#include "settings/settings_manager.h"
#include "windows_test_support.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nothing, removes) a variable of the C runtime's environment, which getenv
// reads, for one scope.
class ScopedRuntimeVariable {
  public:
    ScopedRuntimeVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        // The value is copied at once, because the pointer from getenv may not outlive the change
        // made below.
        if (const char* old = std::getenv(name_.c_str())) {
            old_value_ = old;
        }
        // The C runtime removes a variable that is given an empty value, which is how the case
        // without a value works.
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
    }
    ~ScopedRuntimeVariable() { _putenv_s(name_.c_str(), old_value_ ? old_value_->c_str() : ""); }
    // A copy would put the old value back a second time, possibly after a later change, so copying
    // is ruled out.
    ScopedRuntimeVariable(const ScopedRuntimeVariable&) = delete;
    ScopedRuntimeVariable& operator=(const ScopedRuntimeVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_value_;
};

Json file_json(const fs::path& file) {
    return parse_settings_text(read_settings_text(file));
}

class WindowsSettingsStoreTest : public ::testing::Test {
  protected:
    // The fixture only names this folder; tests that place files in it before opening a store
    // create it themselves.
    fs::path dir() const { return fs::path(temp_.path()) / ".velquin"; }
    // Each call builds a new manager on the same folder, so opening another one shows what reached
    // the file and not what the first held in memory.
    std::unique_ptr<SettingsManager> open_store() {
        return std::make_unique<SettingsManager>(create_secret_store(), dir());
    }
    // Returns the raw bytes without parsing, so that line ends and any key text in clear stay
    // visible to the checks.
    std::string file_bytes() const { return read_file((dir() / "settings.json").wstring()); }

    TempDir temp_;
};

TEST_F(WindowsSettingsStoreTest, TheSettingsFolderIsInTheUserProfile) {
    const std::string profile = fs::path(temp_.path()).string();
    struct Row {
        const char* name;
        std::optional<std::string> userprofile, homedrive, homepath;
        std::optional<fs::path> expected;
    };
    // The user profile wins even when the home drive and path are set, as in the first row.
    // Otherwise the drive and path are joined, "Q:" and "\Users\someone" giving
    // "Q:\Users\someone". The last row has a path but no drive, which is not enough.
    const Row rows[] = {
        {"the user profile names it", profile, "Q:", "\\elsewhere", fs::path(profile)},
        {"without a user profile, the home drive and path name it", std::nullopt,
         "Q:", "\\Users\\someone", fs::path("Q:\\Users\\someone")},
        {"an empty user profile counts as none", "", "Q:", "\\Users\\someone",
         fs::path("Q:\\Users\\someone")},
        {"without any of them the home folder is unknown", std::nullopt, std::nullopt, "\\x",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The guards live for one pass of the loop, so each row's variables are undone before the
        // next row sets its own.
        ScopedRuntimeVariable userprofile("USERPROFILE", row.userprofile);
        ScopedRuntimeVariable homedrive("HOMEDRIVE", row.homedrive);
        ScopedRuntimeVariable homepath("HOMEPATH", row.homepath);
        if (row.expected) {
            EXPECT_EQ(SETTINGS_DIR(), *row.expected / ".velquin");
            EXPECT_EQ(SETTINGS_FILE(), *row.expected / ".velquin" / "settings.json");
        } else {
            EXPECT_THROW(SETTINGS_DIR(), std::runtime_error);
        }
    }
}

// Sets a variable of the C runtime's wide environment (and so of its narrow one, converted to
// the ANSI code page) for one scope.
class ScopedWideRuntimeVariable {
  public:
    ScopedWideRuntimeVariable(std::wstring name, const std::wstring& value)
        : name_(std::move(name)) {
        if (const wchar_t* old = _wgetenv(name_.c_str())) {
            old_value_ = old;
        }
        _wputenv_s(name_.c_str(), value.c_str());
    }
    // A variable that was not set before leaves old_value_ empty, and writing an empty value
    // removes it again.
    ~ScopedWideRuntimeVariable() { _wputenv_s(name_.c_str(), old_value_.c_str()); }
    ScopedWideRuntimeVariable(const ScopedWideRuntimeVariable&) = delete;
    ScopedWideRuntimeVariable& operator=(const ScopedWideRuntimeVariable&) = delete;

  private:
    std::wstring name_;
    std::wstring old_value_;
};

// Many users of a Japanese Windows have a profile folder with a Japanese name. Windows hands
// it to the program in UTF-16; an ANSI code page (of a Western system, or of Wine here) cannot
// spell it, so the folder must come from the wide environment.
TEST_F(WindowsSettingsStoreTest, AProfileFolderWithAJapaneseNameHoldsTheSettings) {
    const fs::path profile = fs::path(temp_.path()) / L"\u7530\u4e2d \u82b1\u5b50";
    fs::create_directories(profile);
    ScopedWideRuntimeVariable userprofile(L"USERPROFILE", profile.wstring());
    ASSERT_EQ(SETTINGS_DIR(), profile / ".velquin");

    {
        // The block destroys this store before the next one opens, so the key read back below must
        // come from the file.
        SettingsManager store(create_secret_store(), SETTINGS_DIR());
        ASSERT_TRUE(store.batch_update(Json{{"groq_api_key", "gsk_\u65e5\u672c"}}, true));
    }
    const fs::path file = profile / ".velquin" / "settings.json";
    ASSERT_TRUE(fs::exists(file));
    SettingsManager reopened(create_secret_store(), SETTINGS_DIR());
    EXPECT_EQ(reopened.get_string("groq_api_key", ""), "gsk_\u65e5\u672c");
}

TEST_F(WindowsSettingsStoreTest, TheFirstFileEndsEveryLineWithCrLf) {
    // Opening a store on a missing folder is enough to write the first file; the test calls no
    // save.
    auto store = open_store();
    const std::string bytes = file_bytes();
    ASSERT_FALSE(bytes.empty());
    // This pins the two-space indent and "hotkey" as the first setting as well as the line ends.
    EXPECT_NE(bytes.find("{\r\n  \"hotkey\": \"Key.alt_r\",\r\n"), std::string::npos);
    // Looks at the byte before each line feed: in "{\r\n" the feed is at 2 and the byte at 1 must
    // be a carriage return. The assertion on the position keeps at - 1 from wrapping around at 0.
    for (std::size_t at = bytes.find('\n'); at != std::string::npos;
         at = bytes.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(bytes[at - 1], '\r') << "a bare line feed at byte " << at;
    }
    EXPECT_EQ(bytes.back(), '}') << "no line break after the closing brace";
    // The file holds the defaults plus one companion field for each API key, empty because no key
    // has been set.
    EXPECT_EQ(file_json(dir() / "settings.json"), [] {
        Json expected = DEFAULT_SETTINGS();
        expected["openai_api_key_enc"] = "";
        expected["groq_api_key_enc"] = "";
        return expected;
    }());
}

TEST_F(WindowsSettingsStoreTest, KeysTravelAsCompanionsAndReadBackInANewStore) {
    std::string first_companion;
    {
        auto store = open_store();
        ASSERT_TRUE(store->batch_update(Json{{"groq_api_key", "gsk_キー"}}, true));
        const Json saved = file_json(store->settings_file());
        // The field for the key itself stays in the file but is written empty; the value is stored
        // only in its "_enc" companion.
        EXPECT_EQ(saved["groq_api_key"], "");
        first_companion = saved["groq_api_key_enc"].get<std::string>();
        EXPECT_FALSE(first_companion.empty());
        EXPECT_EQ(saved["openai_api_key_enc"], "");
        // Searches for the ASCII start of the key, which would be found even if the Japanese
        // letters were written as escapes.
        EXPECT_EQ(file_bytes().find("gsk_"), std::string::npos)
            << "the key is in the file in clear";
        // Nothing changed since the update, yet the key must be encrypted afresh: DPAPI gives a
        // different result each time for the same text, so an equal companion would mean the old
        // one was carried over.
        ASSERT_TRUE(store->save());
        EXPECT_NE(file_json(store->settings_file())["groq_api_key_enc"], first_companion)
            << "two saves gave the same companion";
    }
    // The file now holds the companion from the second save, which must decrypt to the same key as
    // the first.
    auto reopened = open_store();
    EXPECT_EQ(reopened->get("groq_api_key"), "gsk_キー");
    EXPECT_EQ(reopened->get("openai_api_key"), "");
}

TEST_F(WindowsSettingsStoreTest, AKeyInClearIsProtectedAtOnce) {
    fs::create_directories(dir());
    // Sets up a file with a key in clear and no companion, as if typed in by hand.
    write_file((dir() / "settings.json").wstring(),
               "{\"groq_api_key\": \"gsk_clear\", \"groq_api_key_enc\": \"\"}");
    auto store = open_store();
    EXPECT_EQ(store->get("groq_api_key"), "gsk_clear");
    // The file is read again without any save by the test, so opening the store must itself have
    // moved the key to its companion.
    const Json saved = file_json(store->settings_file());
    EXPECT_EQ(saved["groq_api_key"], "");
    EXPECT_FALSE(saved["groq_api_key_enc"].get<std::string>().empty());
    // The clear field is empty by now, so this new store can get the key only by decrypting the
    // companion.
    EXPECT_EQ(open_store()->get("groq_api_key"), "gsk_clear");
}

TEST_F(WindowsSettingsStoreTest, ACompanionThatCannotBeDecryptedReadsEmptyAndIsBlanked) {
    fs::create_directories(dir());
    // Two ways to fail: the first text is not valid Base64 at all, the second is but holds nothing
    // DPAPI can decrypt. Neither may keep the store from opening.
    const char* companions[] = {"not base64 at all!", "AAAAAAAAAAAAAAAAAAAAAA=="};
    for (const char* companion : companions) {
        SCOPED_TRACE(companion);
        write_file((dir() / "settings.json").wstring(),
                   std::string("{\"openai_api_key_enc\": \"") + companion + "\"}");
        auto store = open_store();
        EXPECT_EQ(store->get("openai_api_key"), "");
        // The blank companion is looked for only after an explicit save, which replaces the
        // unreadable text in the file.
        ASSERT_TRUE(store->save());
        EXPECT_EQ(file_json(store->settings_file())["openai_api_key_enc"], "");
    }
}

TEST_F(WindowsSettingsStoreTest, SavesLeaveNoTemporaryFileAndStaleOnesAreRemovedAtStart) {
    fs::create_directories(dir());
    // The two names differ only in the middle part: digits mark a leftover of the store, which it
    // may delete, and anything else must survive.
    write_file((dir() / "settings.1234567890.tmp").wstring(), "left by a crash");
    write_file((dir() / "settings.notdigits.tmp").wstring(), "not ours");
    auto store = open_store();
    // No save follows, so the value read by the new store at the end shows that set writes the
    // file itself.
    ASSERT_TRUE(store->set("min_recording_ms", 500));
    EXPECT_FALSE(file_exists((dir() / "settings.1234567890.tmp").wstring()));
    EXPECT_TRUE(file_exists((dir() / "settings.notdigits.tmp").wstring()));
    int temporary = 0;
    for (const auto& entry : fs::directory_iterator(dir())) {
        const std::string name = entry.path().filename().string();
        // Adds 1 for each name ending in ".tmp" other than the file that is meant to stay. The
        // length check comes first because compare throws when size() - 4 wraps around to a
        // position past the end.
        temporary += name != "settings.notdigits.tmp" && name.size() > 4 &&
                     name.compare(name.size() - 4, 4, ".tmp") == 0;
    }
    EXPECT_EQ(temporary, 0);
    EXPECT_EQ(open_store()->get("min_recording_ms"), 500);
}

}  // namespace
}  // namespace mirelo::testing
