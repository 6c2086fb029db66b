// Launch at login as data and files: the launch agent property list and its launchctl calls (a
// fake launchctl on PATH records them) and the XDG autostart entry. The Windows shortcut and its
// PowerShell fallback are tested with the Windows layer.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "platform/launch_at_login.h"
#include "platform/macos/launch_agent.h"
#include "platform/portable/launch_agent_plist.h"
#include "support/settings_window_fakes.h"

namespace mirelo::platform {
namespace {

namespace fs = std::filesystem;

// Runs the launch-at-login functions against a temporary directory and compares what they write,
// byte for byte where the format matters. The text builders are tested alone first; the fixture
// tests then register and remove entries with XDG_CONFIG_HOME, HOME or PATH redirected by
// ScopedEnv, or with the home folder passed in as an argument. An environment guard has to exist
// before the call it should affect and ends with its scope. The last test goes through the
// settings window and checks the log instead of the file contents.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, because its iterator equals the end
    // iterator `{}` at once.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, since the pointer from getenv may no longer
        // be valid after the variable changes.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // Unset and set to an empty string are different states, so a variable that did not exist
        // before is removed again.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> old_;
};

TEST(LaunchAgentPlist, IsTheSpecifiedDocumentWithEscapedPaths) {
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>Label</key>\n"
        "\t<string>com.mirelo.app</string>\n"
        "\t<key>ProgramArguments</key>\n"
        "\t<array>\n"
        "\t\t<string>/Apps/R&amp;D &lt;x&gt;/&quot;M&quot; &#x27;s/Mirelo</string>\n"
        "\t</array>\n"
        "\t<key>RunAtLoad</key>\n"
        "\t<true/>\n"
        "\t<key>KeepAlive</key>\n"
        "\t<false/>\n"
        "\t<key>WorkingDirectory</key>\n"
        "\t<string>/Apps/R&amp;D &lt;x&gt;/&quot;M&quot; &#x27;s</string>\n"
        "</dict>\n"
        "</plist>\n";
    // The raw path holds all five characters that XML escapes. The program path and the working
    // directory are separate arguments, and each must come out escaped.
    EXPECT_EQ(launch_agent_plist("com.mirelo.app", "/Apps/R&D <x>/\"M\" 's/Mirelo",
                                 "/Apps/R&D <x>/\"M\" 's"),
              expected);
}

TEST(XdgAutostartEntry, QuotesTheExecutableByTheDesktopEntryRules) {
    // The space forces no quotes in Path, which takes the rest of its line as it stands; Exec is
    // split into arguments, so there the path is quoted.
    EXPECT_EQ(xdg_autostart_entry("/opt/My App/mirelo", "/opt/My App"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Mirelo\n"
              "Exec=\"/opt/My App/mirelo\"\n"
              "Path=/opt/My App\n"
              "X-GNOME-Autostart-enabled=true\n");
    // '"', '$' and '`' take a backslash inside the quotes; a backslash becomes four (quoting,
    // then the string escape); "%" is doubled so it is no field code.
    EXPECT_EQ(desktop_entry_exec_argument("/a\"b$c`d\\e%f"),
              "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"");
    // A plain string value gets the string escape alone: one backslash becomes two, and the line
    // break becomes a backslash and the letter n, which keeps the value on one line.
    EXPECT_EQ(desktop_entry_string("a\\b\nc"), "a\\\\b\\nc");
}

class RegistrationFilesTest : public ::testing::Test {
  protected:
    // A failed assertion here makes GoogleTest skip the test body, so no test works with an empty
    // root path.
    void SetUp() override { ASSERT_TRUE(temp_.isValid()); }
    fs::path root() const { return temp_.path().toStdString(); }
    // Each test has its own fixture object and so its own folder, which is deleted together with
    // it.
    QTemporaryDir temp_;
};

TEST_F(RegistrationFilesTest, XdgEntryIsWrittenOnceAndRemoved) {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root() / "cfg").string());
    const fs::path entry = root() / "cfg/autostart/com.mirelo.app.desktop";

    // This must come first, while the root is still empty, or the check that no folder appears
    // would prove nothing.
    auto disabled = set_launch_at_login(false, "/opt/mirelo/mirelo", "/opt/mirelo");
    EXPECT_TRUE(disabled.ok) << "disabling when nothing is registered is no error";
    EXPECT_FALSE(fs::exists(root() / "cfg")) << "and touches nothing";

    auto first = set_launch_at_login(true, "/opt/mirelo/mirelo", "/opt/mirelo");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.registration_path, entry.string());
    const std::string content = read(entry);
    auto second = set_launch_at_login(true, "/opt/mirelo/mirelo", "/opt/mirelo");
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(read(entry), content);
    // Counting the directory's entries shows that two registrations leave one file and no
    // temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
              1);

    EXPECT_TRUE(set_launch_at_login(false, "/opt/mirelo/mirelo", "/opt/mirelo").ok);
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(RegistrationFilesTest, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
    ScopedEnv home("HOME", root().string());
    // The XDG base directory rules accept absolute paths only, so a relative value counts as unset
    // and HOME/.config is used.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/is/ignored");
    ASSERT_TRUE(set_launch_at_login(true, "/opt/m", "/opt").ok);
    EXPECT_TRUE(fs::exists(root() / ".config/autostart/com.mirelo.app.desktop"));
}

TEST_F(RegistrationFilesTest, AFolderThatCannotBeMadeIsAnError) {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root() / "cfg").string());
    fs::create_directories(root() / "cfg");
    // A regular file takes the name that the autostart folder needs, so creating the folder fails
    // whatever rights the test runs with.
    std::ofstream(root() / "cfg/autostart") << "not a folder";
    const auto result = set_launch_at_login(true, "/opt/m", "/opt");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(RegistrationFilesTest, LaunchAgentIsWrittenLoadedUnloadedAndRemoved) {
    // A launchctl on PATH that writes its arguments, one call per line.
    const fs::path bin = root() / "bin";
    const fs::path calls = root() / "launchctl.calls";
    fs::create_directories(bin);
    {
        // The inner block closes the stream, so the script is complete on disk and no longer open
        // for writing when it is executed.
        std::ofstream script(bin / "launchctl");
        // Besides recording its arguments the script prints to standard output and exits with 3,
        // so every later `ok` also shows that the exit status is not taken as a failure.
        script << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\necho noise\nexit 3\n";
    }
    fs::permissions(bin / "launchctl", fs::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    // The fake's folder comes first so that it is found before a real launchctl.
    ScopedEnv path("PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    const fs::path home = root() / "home";
    const fs::path plist = home / "Library/LaunchAgents/com.mirelo.app.plist";

    auto nothing = apply_launch_agent(false, home, "/Apps/Mirelo", "/Apps");
    EXPECT_TRUE(nothing.ok);
    EXPECT_FALSE(fs::exists(calls)) << "launchctl is not run when nothing is registered";

    auto first = apply_launch_agent(true, home, "/Apps/R&D/Mirelo", "/Apps/R&D");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.registration_path, plist.string());
    EXPECT_EQ(read(plist), launch_agent_plist("com.mirelo.app", "/Apps/R&D/Mirelo", "/Apps/R&D"));
    // Checked on its own because the comparison above uses the same builder on both sides and
    // would miss an escaping mistake in it.
    EXPECT_NE(read(plist).find("/Apps/R&amp;D/Mirelo"), std::string::npos);
    ASSERT_TRUE(apply_launch_agent(true, home, "/Apps/R&D/Mirelo", "/Apps/R&D").ok)
        << "a failing launchctl (already loaded) is ignored";
    EXPECT_EQ(std::distance(fs::directory_iterator(plist.parent_path()), fs::directory_iterator()),
              1);

    ASSERT_TRUE(apply_launch_agent(false, home, "/Apps/R&D/Mirelo", "/Apps/R&D").ok);
    EXPECT_FALSE(fs::exists(plist));
    // The whole record is compared: one load for each of the two registrations, one unload, and
    // nothing from the first call that had nothing to remove.
    EXPECT_EQ(read(calls), "load " + plist.string() + "\nload " + plist.string() + "\nunload " +
                               plist.string() + "\n");
}

}  // namespace
}  // namespace mirelo::platform

namespace mirelo::testing {
namespace {

class LaunchAtLoginLogTest : public SettingsWindowTest {};

TEST_F(LaunchAtLoginLogTest, RegisteringLogsTheEntryAndRemovingLogsNothing) {
    auto window = make_window();
    {
        LogCapture log({"settings_window"});
        window->_set_startup_shortcut(true);
        const std::string text = log.text();
        // One line break means one log line.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // Only the end is compared, as the text before the level is not fixed here.
        EXPECT_TRUE(
            text.ends_with("] [info] LaunchAgent登録完了: " + autostart_entry().string() + "\n"))
            << text;
    }
    LogCapture log({"settings_window"});
    // The first call removes the entry and the second finds none; neither may log.
    window->_set_startup_shortcut(false);
    window->_set_startup_shortcut(false);
    EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace mirelo::testing
