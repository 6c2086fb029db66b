#pragma once
// DeviceWatch keeps the selected microphone meaningful and the hotkey usable while the program
// runs.
//
// Why this class exists: microphones come and go (a USB microphone plugged back may even get a
// new device number) and the saved `microphone` setting can outlive its device. The watch checks
// the setting after start-up and after settings changes, polls the device inventory every 3 s
// with a debounce (a change is acted on only when the next poll still sees it), remaps the
// setting to the device's current name, asks the user about new or vanished microphones,
// checks the accessibility trust once, restarts a dead hotkey listener, and rebuilds the
// speech-to-text engine when its settings change. Everything here runs on the GUI thread.
//
// The capture, the tray, the listener and the engine factory are reached through the seams
// below, so the state machine runs over fakes in the tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "app/dictation_pipeline.h"
#include "audio/audio_capture.h"
#include "base/logging.h"
#include "settings/settings_manager.h"
#include "stt/stt_engine.h"

namespace mirelo {

class SignalBridge;
class TrayApp;

// What the watch needs of the device catalogue.
class DeviceCatalogue {
  public:
    virtual ~DeviceCatalogue() = default;
    // The usable microphones, best first; `refresh` enumerates afresh. May throw.
    virtual std::vector<DeviceRecord> get_devices(bool refresh) = 0;
    // The canonical device key of a name: what the names of one device have in common when it
    // moved to another slot or number (and what two microphones of one model share too).
    virtual std::string device_key(const std::string& name) = 0;
    // The label of the device the last take ran on ("default" before any).
    virtual std::string get_last_device_name() const = 0;
    virtual bool is_recording() const = 0;
    // Whether the system has a default input device. The list leaves out the sound server's
    // own entries ("default", "pulse", ...), which the default device stands for, so an empty
    // list alone does not mean there is nothing to record from.
    virtual bool has_default_input() = 0;
};

class AudioCaptureCatalogue : public DeviceCatalogue {
  public:
    explicit AudioCaptureCatalogue(AudioCapture& audio) : audio_(audio) {}
    std::vector<DeviceRecord> get_devices(bool refresh) override {
        return audio_.get_devices(refresh);
    }
    std::string device_key(const std::string& name) override {
        return AudioCapture::_canonical_device_key(name);
    }
    std::string get_last_device_name() const override { return audio_.get_last_device_name(); }
    bool is_recording() const override { return audio_.is_recording(); }
    bool has_default_input() override;

  private:
    AudioCapture& audio_;
};

// What the watch shows and asks through the tray.
class WatchUi {
  public:
    virtual ~WatchUi() = default;
    // Opens the settings window, or raises the open one.
    virtual void show_settings() = 0;
    // Makes an open settings window re-read its microphone choices.
    virtual void refresh_settings_window() = 0;
    // The modal microphone question: "switch", "settings" or "keep".
    virtual std::string prompt_microphone_switch(const std::string& title,
                                                 const std::string& message,
                                                 const std::string& switch_label,
                                                 bool allow_open_settings) = 0;
    // The status window's error text (it does not show a hidden window).
    virtual void set_status_error(const std::string& message) = 0;
    // The engine's display name: in the status window and for the next settings window.
    virtual void set_engine_name(const std::string& name) = 0;
    // A warning balloon from the tray icon.
    virtual void show_warning_balloon(const std::string& title, const std::string& message,
                                      int duration_ms) = 0;
};

class TrayWatchUi : public WatchUi {
  public:
    explicit TrayWatchUi(TrayApp& tray) : tray_(tray) {}
    void show_settings() override;
    void refresh_settings_window() override;
    std::string prompt_microphone_switch(const std::string& title, const std::string& message,
                                         const std::string& switch_label,
                                         bool allow_open_settings) override;
    void set_status_error(const std::string& message) override;
    void set_engine_name(const std::string& name) override;
    void show_warning_balloon(const std::string& title, const std::string& message,
                              int duration_ms) override;

  private:
    TrayApp& tray_;
};

// The hotkey listener as the watchdog sees it.
struct ListenerControl {
    std::function<bool()> is_paused;
    std::function<bool()> is_alive;
    std::function<void()> restart_if_dead;
};

struct WatchParts {
    SettingsManager* settings = nullptr;
    DeviceCatalogue* devices = nullptr;
    WatchUi* ui = nullptr;
    EngineSlot* engine = nullptr;
    std::function<std::shared_ptr<STTEngine>()> make_engine;  // create_stt_engine(settings)
    ListenerControl listener;
    std::function<bool(bool)> ax_is_trusted;  // empty: the platform's accessibility query
};

class DeviceWatch : public QObject {
  public:
    static constexpr int STARTUP_MIC_CHECK_MS = 1200;
    static constexpr int STARTUP_ACCESSIBILITY_CHECK_MS = 2000;
    static constexpr int DEVICE_POLL_MS = 3000;
    static constexpr int LISTENER_WATCHDOG_MS = 15000;
    static constexpr int ACCESSIBILITY_BALLOON_MS = 10000;

    // Takes the first inventory and builds the two timers (not started).
    explicit DeviceWatch(WatchParts parts, QObject* parent = nullptr);

    // Lets the pipeline's threads pause and resume the poll through the bridge.
    void connect_bridge(SignalBridge& bridge);
    // Schedules the two start-up checks and starts the poll and the watchdog.
    void start();

    std::string _get_selected_device_name(const std::vector<DeviceRecord>& devices) const;
    void _set_selected_microphone(const std::optional<std::string>& device_name);
    void _startup_audio_health_check();
    void _poll_audio_devices();
    bool _ax_is_trusted(bool prompt) const;
    void _startup_accessibility_check();
    void _check_hotkey_listener();
    void _on_settings_changed();

    const std::vector<DeviceRecord>& known_devices() const { return _known_audio_devices; }
    const std::optional<std::string>& last_selected_mic_name() const {
        return _last_selected_mic_name;
    }
    bool device_change_pending() const { return _device_change_pending; }
    bool poll_dialog_active() const { return _poll_dialog_active; }
    QTimer& audio_device_timer() { return _audio_device_timer; }
    QTimer& hotkey_watchdog_timer() { return _hotkey_watchdog_timer; }

  private:
    void _save_microphone(const Json& value);
    // The one device of `candidates` whose name has the canonical key of `name`; none when no
    // device or several do (two microphones of one model: which one it is cannot be told).
    std::optional<DeviceRecord> _only_device_like(const std::string& name,
                                                  const std::vector<DeviceRecord>& candidates);
    // At start-up, a saved name that no device has but exactly one device shares its key with:
    // the microphone moved to another slot while the program was not running.
    bool _remap_moved_at_start(const std::string& name, const std::vector<DeviceRecord>& devices);
    void _accept_inventory(std::vector<DeviceRecord> devices);
    void _act_on_change(const std::vector<std::string>& previous_names,
                        std::vector<DeviceRecord> current);
    void _ask_about_change(const std::vector<std::string>& added,
                           const std::vector<std::string>& removed,
                           const std::vector<DeviceRecord>& current);

    WatchParts parts_;
    Logger logger{"Mirelo"};

    std::vector<DeviceRecord> _known_audio_devices;
    std::optional<std::string> _last_selected_mic_name;
    bool _device_change_pending = false;
    bool _poll_dialog_active = false;
    bool _poll_running = false;  // guards the poll against its own nested event loops
    // Only the first microphone check may follow a moved microphone by its key alone; later, a
    // device with the same key that was there all along is its twin, not the microphone.
    bool _first_check_done = false;
    QTimer _audio_device_timer;
    QTimer _hotkey_watchdog_timer;
};

}  // namespace mirelo
