#pragma once
// The tray's side of the settings window: at most one window at a time, opened from the menu, a
// click on the icon, the first start without API keys or the controller's request, and brought
// to the front when it is already open. Outside Windows it also carries the consequence of typing
// in the window: the global hotkey listener is stopped at the window's first sensitive focus. On
// X11 and Wayland it is started again when the window closes; on macOS, where the hook cannot be
// restarted reliably within the same process, the program offers to restart itself instead.
//
// The tray owns one host and hands it what belongs to the tray: stopping and starting the hotkey
// listener, the restart, the balloons and ending the program.

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "settings/settings_manager.h"
#include "ui/settings_window/settings_window.h"

namespace mirelo {

class SettingsWindowHost : public QObject {
  public:
    struct Hooks {
        // Stops the global hotkey listener for the rest of the run; false when there is no
        // listener to stop.
        std::function<bool()> stop_hotkey;
        // Starts the listener stop_hotkey stopped (X11 and Wayland, when the window closes).
        std::function<void()> resume_hotkey;
        // Starts a new instance (handing over the single-instance lock); true when it started.
        std::function<bool()> restart_current_process;
        // Brings the program's windows in front of other applications' windows.
        std::function<void()> activate_app;
        std::function<void(const QString& title, const QString& text,
                           QSystemTrayIcon::MessageIcon icon, int milliseconds)>
            show_balloon;
        // Ends the event loop.
        std::function<void()> quit_application;
        // The restart question; true when the user chose "今すぐ再起動". Default: the modal box.
        std::function<bool()> ask_restart;
        // Services for new windows (tests replace the microphones and the checks).
        std::function<SettingsWindowServices()> window_services;
        // Runs first in every show_settings (the tray hands over its current engine name and
        // settings-changed handler here).
        std::function<void()> before_show;
        // A new window was built (the tray keeps its own reference).
        std::function<void(SettingsWindow*)> window_opened;
    };

    SettingsWindowHost(SettingsManager& settings, Hooks hooks, QObject* parent = nullptr);
    ~SettingsWindowHost() override;

    // Opens a new window on the store, or refreshes and raises the visible one.
    void show_settings();
    // Single and double clicks open the window; other reasons do nothing.
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _show_settings_on_stt_page();
    // The tray's "バージョン情報": the window on its About page.
    void _show_settings_on_about_page();
    // Re-reads the microphone list of a visible window.
    void refresh_settings_window();
    // Opens the API page 1 s later when both API keys are empty and no local model is there to
    // dictate with (the first start).
    void schedule_first_run_page();
    // The name of a rebuilt engine, for new windows and the open one's About page.
    void set_stt_engine_name(const QString& name);
    // Closes an open window (its close handler runs with everything `closed` triggers).
    void close_window();
    void _pause_hotkey_for_settings();
    // At closing: starts the paused hotkey again, or asks the restart question.
    void _end_hotkey_pause();
    void _notify_hotkey_restart_required();

    // Set by the controller: its handler for a recognition change; the engine name for new
    // windows.
    std::function<void()> on_settings_changed;
    QString stt_engine_name;

    QPointer<SettingsWindow> settings_window;
    bool _settings_session_hotkey_paused = false;
    // The rule of the latest window, from its services.
    HotkeyPause hotkey_pause = hotkey_pause_of(platform::current_desktop());

    // The model downloads every window shows; made with the first window, kept for the run, so a
    // download goes on when its window closes. A model placed or deleted by it counts as a
    // recognition change (the engine the settings give may have changed).
    std::shared_ptr<ModelDownloads> model_downloads;

  private:
    bool _ask_restart_default();
    void _attach_model_downloads(SettingsWindowServices& services);

    SettingsManager& settings_;
    Hooks hooks_;
};

}  // namespace mirelo
