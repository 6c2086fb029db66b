#pragma once
// The application controller: owns the Qt application, the settings store, the log and (added
// step by step after these) every component of the program, and runs the GUI event loop.

#include <memory>

#include "app/desktop_trigger_advice.h"
#include "app/device_watch.h"
#include "app/dictation_pipeline.h"
#include "base/logging.h"
#include "history/history_store.h"
#include "platform/single_instance.h"
#include "settings/settings_manager.h"
#include "stt/stt_engine.h"

class QApplication;
class QString;

namespace mirelo {

class ConsoleInterrupt;
class AudioCapture;
class HotkeyController;
class PasteController;
class SessionBackends;
class SignalBridge;
class TextProcessor;
class TrayApp;

// Why a class: one object holds every long-lived part of the running program, builds them in a
// fixed order at start-up and keeps them until the process ends.
class MireloApp {
  public:
    // Builds the program; throws when a step of the start-up fails. `instance_lock` is the
    // guard main took; the controller keeps it (a restart gives it up and takes it back).
    MireloApp(int& argc, char** argv, std::unique_ptr<platform::InstanceLock> instance_lock = {});
    ~MireloApp();
    MireloApp(const MireloApp&) = delete;
    MireloApp& operator=(const MireloApp&) = delete;

    // Starts the components and runs the event loop; returns the loop's exit code.
    int run();

    // The single-instance guard held for this process (null when none was handed over).
    platform::InstanceLock* instance_lock() const { return instance_lock_.get(); }

  private:
    void _create_application(int& argc, char** argv);
    void _set_application_font();
    void _create_settings();
    void _setup_logging();
    void _log_startup_banner();
    void _create_components();
    void _create_history();
    void _create_tray();
    void _connect_history();
    void _create_bridge();
    // GUI thread: what the bridge's signals from the hotkey thread and the workers show.
    void _ui_recording_started();
    void _ui_processing_started();
    void _ui_paste_done(const QString& text, double total_elapsed);
    void _ui_error(const QString& message);
    void _ui_open_settings();
    void _create_pipeline();
    void _create_watch();
    void _log_ready();
    // Logs the session and the backends in use; on Wayland keeps the status window from the
    // focus and says what to do where the desktop reports no key to the program.
    void _announce_session_backends();
    // After the event loop: no press may start a take any more, and a dictation still waiting
    // for the service must neither keep the process alive nor outlive what it uses.
    void _end_without_waiting_for_workers(int exit_code);

    std::unique_ptr<platform::InstanceLock> instance_lock_;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<ConsoleInterrupt> console_interrupt_;
    std::unique_ptr<SettingsManager> settings;
    Logger logger{"Mirelo"};
    // The components follow here, in their order of construction; members are destroyed in
    // reverse, so each goes before the settings store and the Qt application it uses.
    // Before the tray and the pipeline, which use it, so it is destroyed after them.
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<AudioCapture> audio;
    std::unique_ptr<AudioCaptureRecording> recording_;
    std::unique_ptr<AudioCaptureCatalogue> catalogue_;
    EngineSlot stt;
    std::unique_ptr<SessionBackends> backends_;
    std::unique_ptr<HotkeyController> hotkey;
    std::unique_ptr<PasteController> paste;
    std::unique_ptr<TextProcessor> text_proc;
    std::unique_ptr<TrayApp> tray;
    std::unique_ptr<TrayWatchUi> watch_ui_;
    std::unique_ptr<SignalBridge> bridge;
    // Shared with the dictation workers, which keep it alive until they end.
    std::shared_ptr<DictationPipeline> pipeline_;
    std::unique_ptr<DeviceWatch> watch_;
    // Wayland: the shortcut advice, once the desktop has answered (uses the tray and backends).
    std::unique_ptr<DesktopTriggerAdvice> trigger_advice_;
};

}  // namespace mirelo
