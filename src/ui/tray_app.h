#pragma once
// The tray icon with its menu and balloons, owner of the status window, and the one place that
// opens the settings window.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include "base/logging.h"
#include "history/history_store.h"
#include "platform/active_window.h"
#include "platform/single_instance.h"
#include "settings/settings_manager.h"
#include "ui/notice_window.h"
#include "ui/resources_dir.h"
#include "ui/settings_window/settings_window_host.h"
#include "ui/status_window.h"

namespace mirelo {

class HotkeyController;
class HistoryWindow;

// The data sources of the status window, taken from the audio capture by the owner.
struct StatusSources {
    WaveformWidget::LevelSource level;  // the latest block's level, 0.0 to 1.0
    InputInfoSource input_info;         // device label and RMS for the diagnostics line
};

// The program's face in the tray. Built once after every other component, it applies the
// application stylesheet, builds the (hidden) tray icon and status window, and later shows the
// icon with its start-up balloon, asks what to do when microphones change, restarts the program
// on request and ends it. Everything here runs on the GUI thread.
class TrayApp : public QObject {
  public:
    // `resources_dir` holds the optional style.qss and icon.png.
    TrayApp(QApplication& app, SettingsManager& settings, std::string stt_engine_name,
            StatusSources audio_sources = {},
            std::filesystem::path resources_dir = RESOURCES_DIR());
    ~TrayApp() override;
    TrayApp(const TrayApp&) = delete;
    TrayApp& operator=(const TrayApp&) = delete;

    // Shows the tray icon and the start-up balloon.
    void show();
    // Asks in a modal box; returns "switch", "settings" (only when offered) or "keep".
    std::string prompt_microphone_switch(const QString& title, const QString& message,
                                         const QString& switch_label = QStringLiteral("切り替える"),
                                         bool allow_open_settings = true);
    // Hides the windows and the icon and ends the event loop.
    void quit();
    // The content of style.qss, or an empty text when there is none; throws when it is not UTF-8.
    QString load_stylesheet() const;

    // The engine's name after a rebuild: the tooltip, new settings windows and the open one's
    // About page follow it.
    void set_stt_engine_name(const std::string& name);

    // Opens the settings window, or brings the open one to the front.
    void show_settings();
    // A click or double click on the icon opens the settings window.
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    // Opens the settings window on the "APIキー / STT" page.
    void _show_settings_on_stt_page();
    // Re-reads the microphone choices of a visible settings window (the devices changed).
    void refresh_settings_window();
    // Outside Windows: stops the hotkey listener at the window's first sensitive focus.
    void _pause_hotkey_for_settings();
    // macOS: the restart question when the window closes after the listener stopped.
    void _notify_hotkey_restart_required();

    // Starts a new instance of this program, detached; true when it started. The single-instance
    // lock is handed over first and taken back when the start failed.
    bool _restart_current_process();
    // Brings this program's windows in front of other applications' windows.
    void _macos_activate_app();
    // At start: the settings file could not be read, the program runs on the defaults.
    void _notify_settings_file_not_read();
    // At the save that replaces that file: where the copy of it was kept.
    void _notify_unreadable_settings_file(const std::filesystem::path& copy);
    // A take could not be written to the disk and lives in memory only (`reason` says why):
    // the balloon and the status window say that it is lost when the program ends.
    void notify_take_not_saved(const QString& reason);

    // Opens the history window, or brings the open one to the front.
    // `opened_from`: the window in front when the tray menu that opens it opened (0: now).
    void show_history(platform::FocusTarget opened_from = 0);
    // Sends the newest failed recording again ("最後の録音を再送信").
    void _resend_last_failed();
    // GUI thread, after every change of the history: the resend entry and the open window.
    void _on_history_changed();

    const std::filesystem::path& resources_dir() const { return resources_dir_; }
    // The icon file the tray shows, or an empty path when the icon was drawn.
    const std::filesystem::path& icon_file() const { return icon_file_; }

    QApplication& app;
    SettingsManager& settings;
    std::string stt_engine_name;
    std::function<void()> on_settings_changed;
    // The services of every new settings window, built by the controller over the real
    // components (the window refuses to open without them).
    std::function<SettingsWindowServices()> settings_window_services;
    HotkeyController* hotkey_controller = nullptr;
    // The open settings window, or null (at most one exists; the host below opens it).
    QPointer<QWidget> settings_window;
    // Opens and watches the settings window; holds `_settings_session_hotkey_paused`.
    std::unique_ptr<SettingsWindowHost> settings_host;
    QPointer<QSystemTrayIcon> tray_icon;
    QAction* status_action = nullptr;
    std::unique_ptr<StatusWindow> status_window;
    // The lock this process holds, handed over on restart; null when the owner has none.
    platform::InstanceLock* instance_lock = nullptr;
    // What a restart starts: this program's executable.
    QString restart_program;
    // Shows a balloon at the tray icon; every balloon of the tray goes through here.
    std::function<void(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                       int milliseconds)>
        show_balloon;
    // A message the user must see: a balloon where a tray shows one, otherwise the notice window.
    void show_important(const QString& title, const QString& text,
                        QSystemTrayIcon::MessageIcon icon, int milliseconds);
    // Whether the desktop has a tray to hold the icon and its balloons (asked each time: a tray
    // panel can start later); replaced by tests.
    std::function<bool()> tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // The window of important messages on a desktop without a tray; null until the first one.
    QPointer<NoticeWindow> notice_window;
    // The outbox and history, set by the controller; null leaves the history entries inert.
    HistoryStore* history = nullptr;
    // Sends a failed record again; a target of none pastes where the focus is now.
    std::function<void(const std::string&, std::optional<platform::FocusTarget>)> on_resend;
    QAction* history_action = nullptr;
    // Shown while a failed recording can be resent.
    QAction* resend_action = nullptr;
    // The window in front when the tray menu last opened, where its resends paste.
    platform::FocusTarget menu_focus_target_ = 0;
    QPointer<HistoryWindow> history_window;

  private:
    void _create_tray_icon();
    // "Mirelo - 高速音声入力" and, on a second line, the engine in use.
    QString _tooltip_text() const;
    void _create_settings_host();
    QIcon _load_icon();

    std::filesystem::path resources_dir_;
    std::filesystem::path icon_file_;
    std::unique_ptr<QMenu> menu_;
    Logger log_{"tray_app"};
};

}  // namespace mirelo
