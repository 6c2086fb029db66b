// A keyring that holds the key but stays locked: without a display no unlock prompt can be
// shown, which the store answers exactly as a cancelled prompt ("no such entry"). The read must
// fail, so the key is not taken for an empty one and no later save overwrites it. Its own process
// with its own session bus and gnome-keyring, since locking the rig's keyring would leave it
// locked for the other tests (unlocking takes a prompt).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
using namespace std::chrono_literals;

int shell(const std::string& command) {
    return std::system(command.c_str());
}

// A session bus and a gnome-keyring on it, unlocked with a password, in a folder of their own.
class PrivateKeyring {
  public:
    explicit PrivateKeyring(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_ / "data");
        const fs::path socket = dir_ / "bus";
        address_ = "unix:path=" + socket.string();
        // No display for the bus either: the unlock prompter it would start must not show on
        // the rig's display, where it would take the focus from the other tests' windows.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        bus_ = spawn("exec dbus-daemon --session --nofork --address=" + address_ + " 2>/dev/null");
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        keyring_ = spawn(
            "printf '%s' locked-test | exec gnome-keyring-daemon --foreground --unlock "
            "--components=secrets >/dev/null 2>&1");
        // Probed only once the keyring owns its name: an earlier call would have the bus start
        // another keyring, one not unlocked.
        for (int i = 0; i < 100 && !owns_its_name(); ++i) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ~PrivateKeyring() {
        for (pid_t pid : {keyring_, bus_}) {
            if (pid > 0) {
                ::kill(-pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    static bool owns_its_name() {
        return shell(
                   "gdbus call --session --dest org.freedesktop.DBus --object-path "
                   "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
                   "org.freedesktop.secrets 2>/dev/null | grep -q true") == 0;
    }
    bool works() const {
        return shell("printf ok | secret-tool store --label=probe rig probe 2>/dev/null") == 0;
    }
    int store(const std::string& account, const std::string& value) const {
        return shell("printf '%s' '" + value +
                     "' | secret-tool store --label=test xdg:schema org.qt.keychain type plaintext "
                     "server Mirelo user " +
                     account);
    }
    // Locking needs no prompt; unlocking would.
    int lock() const {
        return shell(
            "gdbus call --session --dest org.freedesktop.secrets --object-path "
            "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
            "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null");
    }

  private:
    static pid_t spawn(const std::string& command) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    }

    fs::path dir_;
    std::string address_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
};

TEST(KeychainLockedTest, AKeyInALockedKeyringIsAFailedReadNotAMissingKey) {
    MIRELO_REQUIRE_ENV("MIRELO_RIG_KEYRING");
    const fs::path dir = fs::path(::testing::TempDir()) / "mirelo_keyring_locked";
    fs::remove_all(dir);
    auto keyring = std::make_unique<PrivateKeyring>(dir / "keyring");
    ASSERT_TRUE(keyring->works()) << "gnome-keyring did not start";
    ASSERT_EQ(keyring->store("groq_api_key", "gsk_locked_away_0123456789"), 0);
    ASSERT_EQ(keyring->lock(), 0);

    KeychainSecretStore store(10s);
    const SecretRead read = store.read("groq_api_key");
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, KeychainSecretStore::LOCKED_ENTRY_NOT_READ);
    // An entry that is not there at all is still "no key".
    const SecretRead missing = store.read("openai_api_key");
    EXPECT_TRUE(missing.ok) << missing.error;
    EXPECT_EQ(missing.value, "");

    fs::create_directories(dir / "home");
    std::ofstream(dir / "home" / "settings.json") << R"({"hotkey": "Key.alt_r"})";
    LogCapture log;
    SettingsManager settings(std::make_shared<KeychainSecretStore>(10s), dir / "home");
    EXPECT_TRUE(log.has("Keychain読み込みエラー (groq_api_key): " +
                        std::string(KeychainSecretStore::LOCKED_ENTRY_NOT_READ)))
        << log.text();
    EXPECT_EQ(settings.keychain_load_ok().count("groq_api_key"), 0u);
    keyring.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mirelo::testing
