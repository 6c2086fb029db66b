/*
 * Opens the settings window, or raises the visible one, and ties its signals to the callbacks in
 * hooks_. show_settings builds a window from the services the hooks give, adds the shared
 * ModelDownloads and connects the handlers. Outside Windows, sensitive_input_focused runs
 * _pause_hotkey_for_settings, which stops the listener and sets _settings_session_hotkey_paused.
 * When the window closes, _end_hotkey_pause uses that flag and the hotkey_pause rule to resume the
 * listener or pass on to the restart question. Hooks may be left empty, so they are tested before
 * they are called.
 */
#include "ui/settings_window/settings_window_host.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "base/unicode.h"
#include "models/model_catalogue.h"
#include "platform/platform.h"
#include "platform/portable/desktop_wording.h"
#include "ui/settings_window/model_downloads.h"

namespace mirelo {
namespace {

constexpr int FIRST_RUN_DELAY_MS = 1000;
constexpr int BALLOON_MS = 7000;
// Zero-based indexes for SettingsWindow::_switch_page, so with six pages 5 is the last. They must
// follow the window's page order.
constexpr int STT_PAGE = 1;
constexpr int ABOUT_PAGE = 5;

}  // namespace

SettingsWindowHost::SettingsWindowHost(SettingsManager& settings, Hooks hooks, QObject* parent)
    : QObject(parent), settings_(settings), hooks_(std::move(hooks)) {}

SettingsWindowHost::~SettingsWindowHost() {
    // A window still open when the tray goes away must not call back into it.
    if (settings_window) {
        // Deleting the window emits destroyed, so its connections to this host are cut first and
        // neither drop nor the hotkey handling runs during teardown.
        settings_window->disconnect(this);
        delete settings_window.data();
    }
}

void SettingsWindowHost::show_settings() {
    // Must stay first: the hook may set on_settings_changed and stt_engine_name, and both are read
    // below when a window is built.
    if (hooks_.before_show) {
        hooks_.before_show();
    }
    const bool non_windows = !platform::is_windows();
    // Qt counts a minimized window as visible, hence showNormal. This branch returns before the
    // pause flag is reset, so a hotkey already paused by the open window is still resumed or asked
    // about at closing. A window that exists but is hidden is replaced by a new one.
    if (settings_window && settings_window->isVisible()) {
        settings_window->setWindowTitle(QStringLiteral("Mirelo 設定"));
        settings_window->_refresh_microphone_devices();
        settings_window->showNormal();
        settings_window->raise();
        settings_window->activateWindow();
        if (hooks_.activate_app) {
            hooks_.activate_app();
        }
        return;
    }

    _settings_session_hotkey_paused = false;
    SettingsWindowServices services =
        hooks_.window_services ? hooks_.window_services() : SettingsWindowServices{};
    if (!services.restart_process) {
        services.restart_process = hooks_.restart_current_process;
    }
    _attach_model_downloads(services);
    // Copied here because the services are moved into the window on the next line.
    hotkey_pause = services.hotkey_pause;
    auto* window = new SettingsWindow(settings_, stt_engine_name, nullptr, std::move(services));
    settings_window = window;
    window->setWindowTitle(QStringLiteral("Mirelo 設定"));
    if (on_settings_changed) {
        connect(window, &SettingsWindow::settings_changed, this, [this] {
            if (on_settings_changed) {
                on_settings_changed();
            }
        });
    }
    if (non_windows) {
        connect(window, &SettingsWindow::sensitive_input_focused, this,
                &SettingsWindowHost::_pause_hotkey_for_settings);
    }
    // The reference goes first, so the restart question sees no window.
    auto drop = [this, window] {
        // The comparison keeps a late signal from an older window from clearing the pointer to its
        // successor.
        if (settings_window == window) {
            settings_window = nullptr;
        }
    };
    connect(window, &SettingsWindow::closed, this, drop);
    connect(window, &QObject::destroyed, this, drop);
    // Qt calls slots in the order they were connected, so this connection has to come after the
    // one that runs drop.
    if (non_windows) {
        connect(window, &SettingsWindow::closed, this, &SettingsWindowHost::_end_hotkey_pause);
    }
    if (hooks_.window_opened) {
        hooks_.window_opened(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
    if (hooks_.activate_app) {
        hooks_.activate_app();
    }
}

// The first window settles which ModelDownloads is used: the one in its services, or a new one.
// Later windows get that same object even if their services bring another. The connection is made
// inside the branch, so opening three windows still gives one on_settings_changed call per
// models_changed.
void SettingsWindowHost::_attach_model_downloads(SettingsWindowServices& services) {
    if (!model_downloads) {
        model_downloads = services.model_downloads
                              ? services.model_downloads
                              : std::make_shared<ModelDownloads>(settings_, services.model_files);
        connect(model_downloads.get(), &ModelDownloads::models_changed, this, [this] {
            if (on_settings_changed) {
                on_settings_changed();
            }
        });
    }
    services.model_downloads = model_downloads;
}

void SettingsWindowHost::set_stt_engine_name(const QString& name) {
    stt_engine_name = name;
    if (settings_window) {
        settings_window->set_stt_engine_name(name);
    }
}

void SettingsWindowHost::_on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    // If both reasons arrive for one double click, the second call finds the window visible and
    // just raises it.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        show_settings();
    }
}

void SettingsWindowHost::_show_settings_on_stt_page() {
    show_settings();
    if (settings_window) {
        settings_window->_switch_page(STT_PAGE);
    }
}

void SettingsWindowHost::_show_settings_on_about_page() {
    show_settings();
    if (settings_window) {
        settings_window->_switch_page(ABOUT_PAGE);
    }
}

void SettingsWindowHost::refresh_settings_window() {
    if (settings_window && settings_window->isVisible()) {
        settings_window->_refresh_microphone_devices();
    }
}

void SettingsWindowHost::schedule_first_run_page() {
    // With any model there the program dictates without a key (the engine factory's rule, not
    // only the configured model): nothing to ask for, and no window to take the focus from the
    // application the user is about to dictate into.
    const bool dictates_locally = models::model_for_keyless_dictation(
                                      trim_whitespace_utf8(settings_.value(keys::local_model)),
                                      trim_whitespace_utf8(settings_.value(keys::local_model_path)))
                                      .has_value();
    if (settings_.value(keys::openai_api_key).empty() &&
        settings_.value(keys::groq_api_key).empty() && !dictates_locally) {
        // The keys and models are checked now, not again when the timer fires. With this as the
        // context object, the call is dropped if the host is destroyed within that second.
        QTimer::singleShot(FIRST_RUN_DELAY_MS, this,
                           &SettingsWindowHost::_show_settings_on_stt_page);
    }
}

void SettingsWindowHost::close_window() {
    if (settings_window) {
        settings_window->close();
    }
}

// Runs at the first sensitive focus. The flag is set only when stop_hotkey returns true, so
// closing neither resumes nor asks about a listener that was not stopped, and a repeated call does
// nothing.
void SettingsWindowHost::_pause_hotkey_for_settings() {
    if (hotkey_pause == HotkeyPause::none || !hooks_.stop_hotkey ||
        _settings_session_hotkey_paused) {
        return;
    }
    if (hooks_.stop_hotkey()) {
        _settings_session_hotkey_paused = true;
    }
}

void SettingsWindowHost::_end_hotkey_pause() {
    // Covers both other rules: until_restart goes on to the question, while none returns at the
    // first test in _notify_hotkey_restart_required.
    if (hotkey_pause != HotkeyPause::while_window_open) {
        _notify_hotkey_restart_required();
        return;
    }
    if (!_settings_session_hotkey_paused) {
        return;
    }
    _settings_session_hotkey_paused = false;
    if (hooks_.resume_hotkey) {
        hooks_.resume_hotkey();
    }
}

void SettingsWindowHost::_notify_hotkey_restart_required() {
    if (hotkey_pause != HotkeyPause::until_restart || !_settings_session_hotkey_paused) {
        return;
    }
    if (hooks_.activate_app) {
        hooks_.activate_app();
    }
    const bool restart_now = hooks_.ask_restart ? hooks_.ask_restart() : _ask_restart_default();
    auto balloon = [this](const QString& title, const QString& text,
                          QSystemTrayIcon::MessageIcon icon) {
        if (hooks_.show_balloon) {
            hooks_.show_balloon(title, text, icon, BALLOON_MS);
        }
    };
    if (restart_now) {
        // Quitting waits until the new instance has started, so a failed start leaves this process
        // running and the balloon tells the user to restart by hand.
        if (hooks_.restart_current_process && hooks_.restart_current_process()) {
            if (hooks_.quit_application) {
                hooks_.quit_application();
            }
            return;
        }
        _settings_session_hotkey_paused = false;
        balloon(QStringLiteral("Mirelo - 再起動に失敗しました"),
                QStringLiteral("再起動できませんでした。") +
                    QString::fromStdString(platform::desktop_wording().tray_area) +
                    QStringLiteral("から終了して手動で起動し直してください。"),
                QSystemTrayIcon::Warning);
        return;
    }
    balloon(QStringLiteral("Mirelo - ホットキー停止中"),
            QStringLiteral("設定画面を開いたため、ホットキーは停止しています。再び使うには再起動し"
                           "てください。"),
            QSystemTrayIcon::Information);
    // The flag means the question is still open, not that the listener is stopped. Clearing it
    // keeps a repeated call from asking again, though the hotkey stays off.
    _settings_session_hotkey_paused = false;
}

bool SettingsWindowHost::_ask_restart_default() {
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Mirelo - 再起動が必要です"));
    box.setText(
        QStringLiteral("設定画面を閉じました。ホットキーを再有効化するには再起動が必要です。"));
    QPushButton* now = box.addButton(QStringLiteral("今すぐ再起動"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("あとで"), QMessageBox::RejectRole);
    box.setDefaultButton(now);
    box.exec();
    // Closing the box with Escape picks the RejectRole button and so counts as later, while Enter
    // takes the default, an immediate restart.
    return box.clickedButton() == now;
}

}  // namespace mirelo
