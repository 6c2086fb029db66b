#pragma once
// Fakes and a fixture for the settings window tests: a scripted microphone list with level-only
// captures whose RMS the test sets, a keyboard hook the test presses keys on, a model installer
// the test steps through, a store in a temporary directory with its secrets in memory, and HOME /
// XDG_CONFIG_HOME / XDG_DATA_HOME pointed there so launch-at-login registrations and the models
// folder are in the temporary directory.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "base/logging.h"
#include "settings/settings_manager.h"
#include "support/fake_secret_store.h"
#include "support/log_capture.h"
#include "ui/settings_window/settings_window.h"

namespace mirelo::testing {

class FakeLevelCapture : public LevelCapture {
  public:
    struct State {
        Json microphone;          // the device the capture was asked to record from, at start
        bool open = false;        // the stream is open
        double rms = 0;           // what get_last_rms reports
        bool fail_start = false;  // start_recording throws
        int starts = 0;
        int stops = 0;
    };
    FakeLevelCapture(Json microphone, std::shared_ptr<State> state)
        : microphone_(std::move(microphone)), state_(std::move(state)) {}
    void start_recording() override {
        state_->microphone = microphone_;
        if (state_->fail_start) {
            throw std::runtime_error("device unavailable");
        }
        ++state_->starts;
        state_->open = true;
    }
    void stop_recording() override {
        ++state_->stops;
        state_->open = false;
    }
    double get_last_rms() const override { return state_->rms; }

  private:
    const Json microphone_;
    std::shared_ptr<State> state_;
};

class FakeMicrophones : public MicrophoneBackend {
  public:
    // PortAudio numbers that are not the list positions, as after other devices were skipped.
    std::vector<MicrophoneChoice> devices{{3, "USB Mic"}, {5, "Headset Mic"}};
    bool fail_listing = false;
    int listings = 0;
    int forced_listings = 0;
    std::shared_ptr<FakeLevelCapture::State> capture = std::make_shared<FakeLevelCapture::State>();

    std::vector<MicrophoneChoice> get_devices(const SettingsSource&, bool force) override {
        forced_listings += force ? 1 : 0;
        ++listings;
        if (fail_listing) {
            throw std::runtime_error("no audio system");
        }
        return devices;
    }
    std::unique_ptr<LevelCapture> create_capture(const SettingsSource&,
                                                 const Json& microphone) override {
        return std::make_unique<FakeLevelCapture>(microphone, capture);
    }
};

// A hook whose presses the test sends from a thread of its own, as the real hook does.
class FakeHook : public platform::KeyboardHook {
  public:
    struct Shared {
        std::mutex mutex;
        KeyHandler on_press;
        bool running = false;
        int stops = 0;
    };
    explicit FakeHook(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~FakeHook() override { stop(); }
    bool start(KeyHandler on_press, KeyHandler) override {
        std::lock_guard lock(shared_->mutex);
        shared_->on_press = std::move(on_press);
        shared_->running = true;
        return true;
    }
    void stop() override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->running) {
            ++shared_->stops;
        }
        shared_->running = false;
        shared_->on_press = nullptr;
    }
    bool is_alive() const override { return shared_->running; }
    bool knows_alt_gr() const override { return true; }
    std::string last_error() const override { return {}; }

  private:
    std::shared_ptr<Shared> shared_;
};

// A model installer that runs on the downloads' worker thread and does what the test tells it,
// one step at a time: report a progress, place the model file (a dummy of a few kilobytes) or
// fail with a message. While it waits for the next step it honours the cancel flag as the real
// download does: it throws the cancelled error and keeps nothing.
class FakeInstaller {
  public:
    struct Place {};
    struct Fail {
        models::ModelDownloadError::Kind kind;
        std::string message;
    };
    using Step = std::variant<models::DownloadProgress, Place, Fail>;

    void send(Step step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
        wake_.notify_all();
    }
    // The models the installer was asked for, in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::filesystem::path install(const models::ModelInfo& model,
                                  const std::filesystem::path& directory,
                                  const models::DownloadOptions& options) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(model.name);
        }
        for (;;) {
            Step step;
            {
                std::unique_lock lock(mutex_);
                // Waking now and then to look at the cancel flag, as the real download's
                // transfer callback does.
                while (steps_.empty()) {
                    if (options.cancel != nullptr && options.cancel->load()) {
                        throw models::ModelDownloadError(
                            models::ModelDownloadError::Kind::cancelled,
                            "ダウンロードをキャンセルしました。続きから再開できます。");
                    }
                    wake_.wait_for(lock, std::chrono::milliseconds(5));
                }
                step = std::move(steps_.front());
                steps_.pop_front();
            }
            if (const auto* progress = std::get_if<models::DownloadProgress>(&step)) {
                options.on_progress(*progress);
            } else if (const auto* failure = std::get_if<Fail>(&step)) {
                throw models::ModelDownloadError(failure->kind, failure->message);
            } else {
                return place_dummy_model(directory, model);
            }
        }
    }

    static std::filesystem::path place_dummy_model(const std::filesystem::path& directory,
                                                   const models::ModelInfo& model) {
        std::filesystem::create_directories(directory);
        const std::filesystem::path file = models::model_file_path(directory, model);
        std::ofstream(file, std::ios::binary) << std::string(4096, 'm');
        return file;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Step> steps_;
    std::vector<std::string> calls_;
};

// Processes events until `done` holds; false when it never did (the bound only keeps a broken
// test from hanging).
inline bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) {
            return true;
        }
        QTest::qWait(5);
    }
    return done();
}

// The keys of an X server's "us" keymap that the capture tests press: X keycode -> keysym at
// group 0, level 0, as the X11 hook reads them.
inline unsigned long us_level0_keysym(std::uint32_t keycode) {
    switch (keycode) {
        case 9:
            return 0xff1b;  // Escape
        case 23:
            return 0xff09;  // Tab
        case 38:
            return 0x61;  // a
        case 71:
            return 0xffc2;  // F5
        case 87:
            return 0xff9c;  // KP_End (keypad 1)
        case 105:
            return 0xffe4;  // Control_R
        case 108:
            return 0xffea;  // Alt_R
        case 133:
            return 0xffeb;  // Super_L
        default:
            return 0;
    }
}

class SettingsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        home_ = temp_.path().toStdString();
        saved_home_ = env("HOME");
        saved_xdg_ = env("XDG_CONFIG_HOME");
        saved_data_ = env("XDG_DATA_HOME");
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        secrets_ = std::make_shared<FakeSecretStore>();
        store_ = std::make_unique<SettingsManager>(secrets_, settings_dir());
        microphones_ = std::make_shared<FakeMicrophones>();
    }
    void TearDown() override {
        restore("HOME", saved_home_);
        restore("XDG_CONFIG_HOME", saved_xdg_);
        restore("XDG_DATA_HOME", saved_data_);
    }

    std::filesystem::path settings_dir() const { return std::filesystem::path(home_) / ".velquin"; }
    // Where the window looks for models: XDG_DATA_HOME/mirelo/models.
    std::filesystem::path models_dir() const {
        return std::filesystem::path(home_) / "data/mirelo/models";
    }
    void place_model(const std::string& name) {
        FakeInstaller::place_dummy_model(models_dir(), *models::find_model(name));
    }
    std::filesystem::path autostart_entry() const {
        return std::filesystem::path(home_) / "config/autostart/com.mirelo.app.desktop";
    }

    SettingsWindowServices services() {
        SettingsWindowServices s;
        s.microphones = microphones_;
        s.groq_check = [](const std::string&) {};
        s.create_hook = [shared = hook_] { return std::make_unique<FakeHook>(shared); };
        s.restart_process = [this] {
            ++restarts_;
            return restart_result_;
        };
        s.capture_key_table = linux_native_key_table(us_level0_keysym);
        s.model_files.install = [installer = installer_](const models::ModelInfo& model,
                                                         const std::filesystem::path& directory,
                                                         const models::DownloadOptions& options) {
            return installer->install(model, directory, options);
        };
        s.model_files.remove = [](const models::ModelInfo& model,
                                  const std::filesystem::path& directory) {
            std::filesystem::remove(models::model_file_path(directory, model));
        };
        s.model_files.partial_bytes = [partial = partial_bytes_](const models::ModelInfo& model,
                                                                 const std::filesystem::path&) {
            const auto it = partial->find(model.name);
            return it == partial->end() ? std::uint64_t{0} : it->second;
        };
        return s;
    }

    // A window over the store; destroyed with the test.
    std::unique_ptr<SettingsWindow> make_window(SettingsWindowServices s) {
        auto window = std::make_unique<SettingsWindow>(*store_, QString(), nullptr, std::move(s));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        return window;
    }
    std::unique_ptr<SettingsWindow> make_window() { return make_window(services()); }

    QTemporaryDir temp_;
    std::string home_;
    std::shared_ptr<FakeSecretStore> secrets_;
    std::unique_ptr<SettingsManager> store_;
    std::shared_ptr<FakeMicrophones> microphones_;
    std::shared_ptr<FakeHook::Shared> hook_ = std::make_shared<FakeHook::Shared>();
    int restarts_ = 0;
    bool restart_result_ = true;
    std::shared_ptr<FakeInstaller> installer_ = std::make_shared<FakeInstaller>();
    // The partial downloads the models folder holds, by model name.
    std::shared_ptr<std::map<std::string, std::uint64_t>> partial_bytes_ =
        std::make_shared<std::map<std::string, std::uint64_t>>();

  private:
    static std::optional<std::string> env(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_xdg_;
    std::optional<std::string> saved_data_;
};

}  // namespace mirelo::testing
