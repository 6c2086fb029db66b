// A session bus on which no Secret Service can be found: reads fail, are logged, and the keys
// are not taken as loaded (so no later save may overwrite them).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/keychain_secret_store.h"
#include "settings/settings_manager.h"
#include "support/log_capture.h"
#include "support/x11_display.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// A dbus-daemon whose only service directory is empty, so nothing can be activated on it.
class EmptyBus {
  public:
    explicit EmptyBus(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_ / "services");
        socket_ = dir_ / "bus";
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:path="
            << socket_.string() << "</listen><servicedir>" << (dir_ / "services").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
               "</busconfig>\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !fs::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~EmptyBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && fs::exists(socket_); }
    std::string address() const { return "unix:path=" + socket_.string(); }

  private:
    fs::path dir_;
    fs::path socket_;
    pid_t pid_ = -1;
};

TEST(KeychainAbsentTest, ReadsFailAreLoggedAndNoKeyIsMarkedLoaded) {
    MIRELO_REQUIRE_ENV("MIRELO_RIG_DIR");
    const fs::path dir = fs::path(::testing::TempDir()) / "mirelo_keyring_absent";
    fs::remove_all(dir);
    auto bus = std::make_unique<EmptyBus>(dir / "dbus");
    ASSERT_TRUE(bus->running()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    unsetenv("DISPLAY");

    fs::create_directories(dir / "home");
    std::ofstream(dir / "home" / "settings.json") << R"({"hotkey": "Key.alt_r"})";
    LogCapture log;
    SettingsManager settings(std::make_shared<KeychainSecretStore>(std::chrono::seconds(10)),
                             dir / "home");

    EXPECT_TRUE(log.has_prefix("Keychain読み込みエラー (openai_api_key): "))
        << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.has_prefix("Keychain読み込みエラー (groq_api_key): "));
    EXPECT_TRUE(settings.keychain_load_ok().empty());
    EXPECT_EQ(settings.get("groq_api_key"), "");

    // A write fails the same way and is logged; the file is still saved, but the save reports
    // that the key is stored nowhere, and the key stays usable for this run.
    log.clear();
    const SaveResult saved = settings.set("groq_api_key", "gsk-new");
    EXPECT_FALSE(saved.ok);
    EXPECT_THAT(saved.error, ::testing::StartsWith(
                                 "APIキー (groq_api_key) をキーストアに保存できませんでした: "));
    EXPECT_EQ(saved.error.find("gsk-new"), std::string::npos);
    EXPECT_TRUE(log.has_prefix("Keychain保存エラー (groq_api_key): "));
    EXPECT_TRUE(log.has_prefix("Saved settings: "));
    EXPECT_TRUE(settings.keychain_load_ok().empty());
    EXPECT_EQ(settings.get("groq_api_key"), "gsk-new");
    bus.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mirelo::testing
