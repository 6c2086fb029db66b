#include "ui/tray_app.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>

#include "hotkey/hotkey_controller.h"
#include "platform/app_windows.h"
#include "platform/platform.h"
#include "platform/portable/desktop_wording.h"
#include "ui/history_window.h"
#include "ui/icon_drawing.h"

namespace mirelo {
namespace {

// Long enough to read a path.
constexpr int UNREADABLE_SETTINGS_BALLOON_MS = 10000;
// An informational message in the notice window stays at least this long.
constexpr std::chrono::milliseconds NOTICE_MIN_LIFETIME{15000};

const QString MENU_STYLE = QStringLiteral(
    "QMenu { background-color: #1e1e36; border: 1px solid rgba(255,255,255,0.1); "
    "border-radius: 8px; padding: 4px; }"
    "QMenu::item { color: #e0e0e0; padding: 8px 24px; border-radius: 4px; }"
    "QMenu::item:selected { background-color: rgba(0, 210, 255, 0.15); color: #00d2ff; }"
    // The disabled "Mirelo 実行中" is a label, not an entry to click.
    "QMenu::item:disabled { color: rgba(255, 255, 255, 0.4); background-color: transparent; }");

// Goes through UTF-16, so a path with Japanese characters does not depend on the platform's narrow
// encoding.
QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

// The start-up balloon names the place of the icon as the desktop calls it; the icon shows a
// microphone.
QString startup_balloon_text() {
    return QStringLiteral("Mirelo を起動しました\n") +
           QString::fromStdString(platform::desktop_wording().tray_area) +
           QStringLiteral("のマイクアイコンから設定や終了ができます。");
}

// Without a tray there is no icon to point at: the notice window's buttons take its place.
QString startup_text_without_tray() {
    return QStringLiteral(
        "Mirelo を起動しました\n"
        "このデスクトップにはトレイ（通知領域）がないため、アイコンは表示されません。"
        "設定と終了はこの画面のボタンからできます。");
}

// The error_code overload does not throw: a path that cannot be examined counts as no file, as
// does a directory of that name.
bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

TrayApp::TrayApp(QApplication& application, SettingsManager& settings_store,
                 std::string engine_name, StatusSources audio_sources,
                 std::filesystem::path resources)
    : app(application),
      settings(settings_store),
      stt_engine_name(std::move(engine_name)),
      restart_program(QCoreApplication::applicationFilePath()),
      resources_dir_(std::move(resources)) {
    app.setStyleSheet(load_stylesheet());

    tray_icon = new QSystemTrayIcon(&app);
    _create_tray_icon();
    show_balloon = [this](const QString& title, const QString& text,
                          QSystemTrayIcon::MessageIcon icon, int milliseconds) {
        // Without a tray Qt shows nothing; what matters goes through show_important().
        if (tray_icon && tray_available()) {
            // Balloons vanish on their own; the log keeps what the user was told.
            log_.debug(
                "Balloon: %s: %s", title.toStdString().c_str(),
                QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString().c_str());
            tray_icon->showMessage(title, text, icon, milliseconds);
        }
    };

    _create_settings_host();

    status_window = std::make_unique<StatusWindow>();
    if (audio_sources.level) {
        status_window->waveform->set_volume_callback(std::move(audio_sources.level));
    }
    if (audio_sources.input_info) {
        status_window->set_input_info_callback(std::move(audio_sources.input_info));
    }
}

TrayApp::~TrayApp() {
    settings.on_unreadable_file_kept(nullptr);
    delete notice_window.data();
    if (tray_icon) {
        tray_icon->hide();
        delete tray_icon.data();
    }
}

QString TrayApp::load_stylesheet() const {
    const std::filesystem::path path = resources_dir_ / "style.qss";
    // A missing stylesheet is a normal case and gives an empty text; only a file that is there but
    // unusable throws.
    if (!is_file(path)) {
        log_.info("Stylesheet: none (no style.qss in %s)", resources_dir_.string().c_str());
        return QString();
    }
    QFile file(to_qstring(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.string() + ": " +
                                 file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    // Stateless makes a character cut off at the end of the file count as an error, where a
    // stateful decoder would hold its bytes back for the next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result and the conversion runs when it is stored in a QString, so
    // with auto here the hasError() check would come too early.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw std::runtime_error(path.string() + " is not UTF-8 text");
    }
    log_.info("Stylesheet: %s", path.string().c_str());
    return text;
}

QIcon TrayApp::_load_icon() {
    const std::filesystem::path path = resources_dir_ / "icon.png";
    if (is_file(path)) {
        QPixmap pixmap(to_qstring(path));
        // A file that exists but does not decode as an image falls through to the drawn icon;
        // icon_file_ is set only once the pixmap has loaded.
        if (!pixmap.isNull()) {
            icon_file_ = path;
            log_.info("Tray icon: %s", path.string().c_str());
            return QIcon(pixmap);
        }
        log_.warning("Tray icon: %s is not a readable image; drawing the icon",
                     path.string().c_str());
    } else {
        log_.info("Tray icon: drawn (no icon.png in %s)", resources_dir_.string().c_str());
    }
    icon_file_.clear();
    return QIcon(QPixmap::fromImage(draw_tray_icon(32)));
}

void TrayApp::_create_tray_icon() {
    tray_icon->setIcon(_load_icon());
    tray_icon->setToolTip(_tooltip_text());

    menu_ = std::make_unique<QMenu>();
    menu_->setStyleSheet(MENU_STYLE);

    status_action = menu_->addAction(QStringLiteral("Mirelo 実行中"));
    status_action->setEnabled(false);
    menu_->addSeparator();
    QAction* settings_action = menu_->addAction(QStringLiteral("設定を開く..."));
    QObject::connect(settings_action, &QAction::triggered, this, [this] { show_settings(); });
    history_action = menu_->addAction(QStringLiteral("履歴を開く..."));
    QObject::connect(history_action, &QAction::triggered, this,
                     [this] { show_history(menu_focus_target_); });
    resend_action = menu_->addAction(QStringLiteral("最後の録音を再送信"));
    resend_action->setVisible(false);
    QObject::connect(resend_action, &QAction::triggered, this, [this] { _resend_last_failed(); });
    menu_->addSeparator();
    QAction* about_action = menu_->addAction(QStringLiteral("バージョン情報"));
    QObject::connect(about_action, &QAction::triggered, this,
                     [this] { settings_host->_show_settings_on_about_page(); });
    QAction* quit_action = menu_->addAction(QStringLiteral("Mireloを終了"));
    QObject::connect(quit_action, &QAction::triggered, this, [this] { quit(); });

    // The menu takes the foreground when it opens (and on Windows the notification area took it
    // at the click): the window in front before it is where its resends paste.
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this,
                     [this] { menu_focus_target_ = platform::current_focus_target(); });
    tray_icon->setContextMenu(menu_.get());
    QObject::connect(
        tray_icon, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) { _on_tray_activated(reason); });
}

QString TrayApp::_tooltip_text() const {
    QString text = QStringLiteral("Mirelo - 高速音声入力");
    if (!stt_engine_name.empty()) {
        text += QStringLiteral("\n音声認識: ") + QString::fromStdString(stt_engine_name);
    }
    return text;
}

void TrayApp::set_stt_engine_name(const std::string& name) {
    stt_engine_name = name;
    if (tray_icon) {
        tray_icon->setToolTip(_tooltip_text());
    }
    settings_host->set_stt_engine_name(QString::fromStdString(name));
}

void TrayApp::show() {
    tray_icon->show();
    if (tray_available()) {
        show_balloon(QStringLiteral("Mirelo"), startup_balloon_text(), QSystemTrayIcon::Information,
                     4000);
    } else {
        log_.info("%s", "No tray on this desktop: messages that matter open a window of their own");
        show_important(QStringLiteral("Mirelo"), startup_text_without_tray(),
                       QSystemTrayIcon::Information, 4000);
    }
    if (settings.file_was_unreadable_at_start()) {
        _notify_settings_file_not_read();
    }
    // First start without any API key: the API page opens one second later.
    settings_host->schedule_first_run_page();
    // Told once, by the save that replaces a settings file that could not be read.
    settings.on_unreadable_file_kept(
        [this](const std::filesystem::path& copy) { _notify_unreadable_settings_file(copy); });
}

// The reason stays in the log: a parser's message may quote the file, keys included.
void TrayApp::_notify_settings_file_not_read() {
    show_important(QStringLiteral("Mirelo - 設定ファイル"),
                   QStringLiteral("設定ファイルを読み込めませんでした: ") +
                       to_qstring(settings.settings_file()) +
                       QStringLiteral("\n既定の設定で動作しています。理由はログにあります。"),
                   QSystemTrayIcon::Warning, UNREADABLE_SETTINGS_BALLOON_MS);
}

void TrayApp::notify_take_not_saved(const QString& reason) {
    const QString notice = QStringLiteral(
        "録音をディスクに保存できません。この録音はメモリにだけあり、Mirelo "
        "を終了すると失われます。");
    status_window->set_warning(notice, reason);
    show_balloon(QStringLiteral("Mirelo - 録音"), notice + QStringLiteral("\n") + reason,
                 QSystemTrayIcon::Warning, UNREADABLE_SETTINGS_BALLOON_MS);
}

void TrayApp::_notify_unreadable_settings_file(const std::filesystem::path& copy) {
    show_important(
        QStringLiteral("Mirelo - 設定ファイル"),
        QStringLiteral(
            "設定ファイルを読み込めませんでした。元のファイルは次の場所に保存しました: ") +
            to_qstring(copy),
        QSystemTrayIcon::Warning, UNREADABLE_SETTINGS_BALLOON_MS);
}

void TrayApp::show_important(const QString& title, const QString& text,
                             QSystemTrayIcon::MessageIcon icon, int milliseconds) {
    if (tray_available()) {
        show_balloon(title, text, icon, milliseconds);
        return;
    }
    if (notice_window.isNull()) {
        notice_window = new NoticeWindow([this] { show_settings(); }, [this] { quit(); });
        notice_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    // What a balloon would say in passing goes by itself, later than a balloon would: a window
    // is easier to miss than a balloon by the icon. A warning stays until it is closed.
    std::optional<std::chrono::milliseconds> lifetime;
    if (icon == QSystemTrayIcon::Information || icon == QSystemTrayIcon::NoIcon) {
        lifetime = std::max(std::chrono::milliseconds(milliseconds), NOTICE_MIN_LIFETIME);
    }
    notice_window->add(title, text, lifetime);
}

std::string TrayApp::prompt_microphone_switch(const QString& title, const QString& message,
                                              const QString& switch_label,
                                              bool allow_open_settings) {
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::No);
    box.setTextFormat(Qt::PlainText);  // the message names devices as the system reports them
    box.button(QMessageBox::No)->setText(QStringLiteral("現在のまま"));
    // A button reads "&" as the mark of its shortcut letter; a device name shows it as it is.
    QString button_text = switch_label;
    button_text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QPushButton* switch_button = box.addButton(button_text, QMessageBox::AcceptRole);
    QPushButton* settings_button = nullptr;
    if (allow_open_settings) {
        settings_button = box.addButton(QStringLiteral("設定を開く"), QMessageBox::ActionRole);
    }
    box.exec();

    const QAbstractButton* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == switch_button) {
        return "switch";
    }
    if (clicked != nullptr && settings_button != nullptr && clicked == settings_button) {
        return "settings";
    }
    return "keep";
}

void TrayApp::quit() {
    status_window->hide();
    if (notice_window) {
        notice_window->close();
    }
    if (history_window) {
        history_window->close();
    }
    // A window that exists is closed even when it is not on screen: its close handler (the
    // restart question among it) must run before the program ends.
    if (settings_window) {
        settings_window->close();
    }
    if (tray_icon) {
        tray_icon->hide();
    }
    app.quit();
}

void TrayApp::_create_settings_host() {
    SettingsWindowHost::Hooks hooks;
    hooks.stop_hotkey = [this] {
        if (hotkey_controller == nullptr) {
            return false;
        }
        hotkey_controller->stop();
        return true;
    };
    hooks.resume_hotkey = [this] {
        if (hotkey_controller != nullptr) {
            hotkey_controller->start();
        }
    };
    hooks.restart_current_process = [this] { return _restart_current_process(); };
    hooks.activate_app = [this] { _macos_activate_app(); };
    hooks.show_balloon = [this](const QString& title, const QString& text,
                                QSystemTrayIcon::MessageIcon icon, int milliseconds) {
        show_balloon(title, text, icon, milliseconds);
    };
    hooks.quit_application = [this] { app.quit(); };
    hooks.window_services = [this] {
        return settings_window_services ? settings_window_services() : SettingsWindowServices{};
    };
    // The controller sets these members after construction and replaces the engine name on
    // every rebuild: each opening takes their current values.
    hooks.before_show = [this] {
        settings_host->on_settings_changed = on_settings_changed;
        settings_host->stt_engine_name = QString::fromStdString(stt_engine_name);
    };
    hooks.window_opened = [this](SettingsWindow* window) {
        settings_window = window;
        QObject::connect(window, &SettingsWindow::closed, this, [this, window] {
            if (settings_window == window) {
                settings_window = nullptr;
            }
        });
    };
    settings_host = std::make_unique<SettingsWindowHost>(settings, std::move(hooks));
}

void TrayApp::show_settings() {
    // The constructor fills settings_host, so this and the forwards below use it unchecked.
    settings_host->show_settings();
}

void TrayApp::_show_settings_on_stt_page() {
    settings_host->_show_settings_on_stt_page();
}

void TrayApp::refresh_settings_window() {
    settings_host->refresh_settings_window();
}

void TrayApp::_pause_hotkey_for_settings() {
    settings_host->_pause_hotkey_for_settings();
}

void TrayApp::_notify_hotkey_restart_required() {
    settings_host->_notify_hotkey_restart_required();
}

void TrayApp::_on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    settings_host->_on_tray_activated(reason);
}

bool TrayApp::_restart_current_process() {
    // The new instance would meet this one's lock and end at once: hand the lock over first.
    if (instance_lock != nullptr) {
        instance_lock->release();
    }
    // The new instance gets no arguments, whatever this one was started with.
    const bool started = QProcess::startDetached(restart_program, QStringList());
    // After a successful start the lock stays released. After a failed one it is taken back, and
    // failing at that too is only logged: the caller still gets false.
    if (!started && instance_lock != nullptr && !instance_lock->reacquire()) {
        log_.warning("Single-instance lock could not be taken back after a failed restart");
    }
    return started;
}

void TrayApp::show_history(platform::FocusTarget opened_from) {
    if (history == nullptr) {
        return;
    }
    // Resends from the window paste where the user was before the window (or the menu that
    // opened it) took the focus.
    const platform::FocusTarget before =
        opened_from != 0 ? opened_from : platform::current_focus_target();
    if (!history_window) {
        history_window = new HistoryWindow(
            *history, [this](const std::string& id, platform::FocusTarget target) {
                if (on_resend) {
                    on_resend(id, target);
                }
            });
        history_window->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        history_window->refresh();
    }
    if (!history_window->isVisible()) {
        history_window->set_paste_target(before);
    }
    history_window->show();
    history_window->raise();
    history_window->activateWindow();
    _macos_activate_app();
}

void TrayApp::_resend_last_failed() {
    if (history == nullptr || !on_resend) {
        return;
    }
    if (const auto record = history->last_failed()) {
        on_resend(record->id, menu_focus_target_ != 0
                                  ? std::optional<platform::FocusTarget>(menu_focus_target_)
                                  : std::nullopt);
    }
}

void TrayApp::_on_history_changed() {
    if (resend_action != nullptr) {
        resend_action->setVisible(history != nullptr && history->last_failed().has_value());
    }
    // A hidden window can wait, because show_history() refreshes an existing one before showing
    // it.
    if (history_window && history_window->isVisible()) {
        history_window->refresh();
    }
}

void TrayApp::_macos_activate_app() {
    // Windows brings the window forward with activateWindow alone; on X11 the callers'
    // activateWindow is all there is (the platform does nothing there). A macOS program without
    // a Dock icon must activate itself, or its windows open behind the front application.
    if (!platform::is_windows()) {
        platform::activate_this_application();
    }
}

}  // namespace mirelo
