#include "app/mirelo_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QFont>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/console_interrupt.h"
#include "app/log_setup.h"
#include "app/private_folder.h"
#include "app/session_backends.h"
#include "app/settings_window_parts.h"
#include "app/signal_bridge.h"
#include "app/text_processor_options.h"
#include "audio/audio_capture.h"
#include "hotkey/hotkey_controller.h"
#include "paste/paste_controller.h"
#include "platform/active_window.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/qt_platform_options.h"
#include "platform/wayland_session.h"
#include "text/text_processor.h"
#include "ui/tray_app.h"

namespace mirelo {
namespace {

// How long the end of the program waits for cancelled dictations to wind down; a cloud request
// still under way after it dies with the process.
constexpr std::chrono::milliseconds CANCELLED_WORKER_GRACE{1000};

}  // namespace

// The order of the steps matters: the log needs the settings for its level and folder, the tray
// needs the audio and the engine, and the pipeline takes pointers to the bridge and the
// components. When a step throws, the destructor body does not run; the members built so far are
// destroyed in reverse order and main reports the failure. argc is a reference because
// QApplication keeps referring to it for its whole life.
MireloApp::MireloApp(int& argc, char** argv, std::unique_ptr<platform::InstanceLock> instance_lock)
    : instance_lock_(std::move(instance_lock)) {
    _create_application(argc, argv);
    _set_application_font();
    _create_settings();
    _setup_logging();
    _log_startup_banner();
    _create_history();
    _create_components();
    _create_tray();
    _create_bridge();
    _create_pipeline();
    _connect_history();
    _create_watch();
    _log_ready();
}

// Both callbacks cleared here hold raw pointers to members: the history's one points to the tray,
// which is destroyed before the history, and the note source points to the session backends.
// Clearing them first keeps a late call from reaching a destroyed object.
MireloApp::~MireloApp() {
    if (history_) {
        history_->set_on_changed(nullptr);
    }
    set_desktop_hotkey_note_source({});
}

void MireloApp::_create_application(int& argc, char** argv) {
    platform::prefer_wayland_qt_platform();
    platform::choose_qt_platform_options();
    // Without a display Qt's platform plugin would end the process on the spot, with no word of
    // why; as a start-up failure it is logged and shown.
    if (const std::string missing = platform::missing_display_reason(); !missing.empty()) {
        throw std::runtime_error(missing);
    }
    app = std::make_unique<QApplication>(argc, argv);
    // The program lives in the tray: closing its last window must not end it.
    app->setQuitOnLastWindowClosed(false);
    console_interrupt_ = std::make_unique<ConsoleInterrupt>();
}

void MireloApp::_set_application_font() {
    if (platform::is_windows()) {
        QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    } else {
        QApplication::setFont(QFont(QStringLiteral(".AppleSystemUIFont"), 13));
    }
}

void MireloApp::_create_settings() {
    settings = std::make_unique<SettingsManager>();
    restrict_folder_to_owner(settings->settings_dir());
}

void MireloApp::_setup_logging() {
    logger = setup_logging(*settings, settings->settings_dir());
}

void MireloApp::_log_startup_banner() {
    logger.info("%s", std::string(50, '=').c_str());
    logger.info("Mirelo を起動しています...");
}

void MireloApp::_create_history() {
    history_ = std::make_unique<HistoryStore>(settings->settings_dir(), *settings);
    // Loads before _connect_history sets the change callback, so the tray learns of the loaded
    // records from the explicit call at the end of that method.
    history_->load();
}

void MireloApp::_create_components() {
    // Each take is written to the recordings folder while it is recorded and, for the cloud
    // engine, encoded in its upload format as it comes.
    AudioCaptureOptions capture;
    capture.take_file = [this]() -> std::optional<std::filesystem::path> {
        return history_ ? history_->next_recording_file() : std::nullopt;
    };
    capture.live_format = [this]() -> std::optional<upload::UploadFormat> {
        const auto* cloud = dynamic_cast<const CloudSTTEngine*>(stt.get().get());
        return cloud != nullptr ? std::optional(cloud->upload_format()) : std::nullopt;
    };
    audio = std::make_unique<AudioCapture>(*settings, std::move(capture));
    recording_ = std::make_unique<AudioCaptureRecording>(*audio);
    catalogue_ = std::make_unique<AudioCaptureCatalogue>(*audio);
    stt.set(create_stt_engine(*settings));
    backends_ = std::make_unique<SessionBackends>(
        *settings, [this] { return hotkey != nullptr && hotkey->is_pressed(); },
        [this] { return audio != nullptr && audio->is_recording(); });
    // The listener calls these on its own thread; the pipeline exists before the listener starts.
    hotkey = std::make_unique<HotkeyController>(
        *settings,
        [this] {
            if (pipeline_) {
                pipeline_->_on_hotkey_press();
            }
        },
        [this] {
            if (pipeline_) {
                pipeline_->_on_hotkey_release();
            }
        },
        backends_->hook_factory());
    // On Linux the paste chord follows the window that had the focus at the press (the one the
    // pipeline brings back before the paste).
    paste = std::make_unique<PasteController>(
        *settings, backends_->clipboard(), backends_->paste_input(), PasteTiming::real(), [this] {
            return backends_->focus_target_class_names(pipeline_ ? pipeline_->pasting_target() : 0);
        });
    text_proc = std::make_unique<TextProcessor>();
}

void MireloApp::_create_tray() {
    StatusSources sources;
    sources.level = audio->level_source();
    sources.input_info = [status = audio->input_status_source()]() -> std::optional<InputInfo> {
        // One snapshot per call, so the device, the level and the recording flag in the result
        // belong together.
        const InputStatus input = status();
        return InputInfo{input.device, input.rms, input.recording};
    };
    tray = std::make_unique<TrayApp>(*app, *settings, stt.get()->get_name(), std::move(sources));
    tray->settings_window_services = [this] { return real_settings_window_services(*settings); };
    // The tray only borrows the controller and the lock; both are declared before it and so
    // outlive it.
    tray->hotkey_controller = hotkey.get();
    tray->instance_lock = instance_lock_.get();
    tray->on_settings_changed = [this] {
        // The watch is built several steps later, so a settings change before then is ignored
        // here.
        if (watch_) {
            watch_->_on_settings_changed();
        }
    };
    watch_ui_ = std::make_unique<TrayWatchUi>(*tray);
}

void MireloApp::_create_bridge() {
    bridge = std::make_unique<SignalBridge>();
    StatusWindow* status = tray->status_window.get();
    QObject::connect(
        bridge.get(), &SignalBridge::recording_started, status, [this] { _ui_recording_started(); },
        Qt::QueuedConnection);
    QObject::connect(
        bridge.get(), &SignalBridge::processing_started, status,
        [this] { _ui_processing_started(); }, Qt::QueuedConnection);
    QObject::connect(
        bridge.get(), &SignalBridge::paste_done, status,
        [this](const QString& text, double total_ms) { _ui_paste_done(text, total_ms); },
        Qt::QueuedConnection);
    QObject::connect(
        bridge.get(), &SignalBridge::error_occurred, status,
        [this](const QString& message) { _ui_error(message); }, Qt::QueuedConnection);
    QObject::connect(
        bridge.get(), &SignalBridge::copied_to_clipboard, status,
        [status] { status->set_copied(QString::fromUtf8(CLIPBOARD_ONLY_NOTICE)); },
        Qt::QueuedConnection);
    QObject::connect(
        bridge.get(), &SignalBridge::take_not_saved, tray.get(),
        [this](const QString& reason) { tray->notify_take_not_saved(reason); },
        Qt::QueuedConnection);
    QObject::connect(
        bridge.get(), &SignalBridge::open_settings_requested, tray.get(),
        [this] { _ui_open_settings(); }, Qt::QueuedConnection);
}

void MireloApp::_ui_recording_started() {
    tray->status_window->set_recording();
}

void MireloApp::_ui_processing_started() {
    tray->status_window->set_processing();
}

void MireloApp::_ui_paste_done(const QString& text, double /*total_elapsed*/) {
    tray->status_window->set_done(text);
}

void MireloApp::_ui_error(const QString& message) {
    tray->status_window->set_error(message);
}

void MireloApp::_ui_open_settings() {
    tray->show_settings();
}

void MireloApp::_create_pipeline() {
    PipelineParts parts;
    parts.settings = settings.get();
    parts.audio = recording_.get();
    parts.engine = &stt;
    parts.bridge = bridge.get();
    parts.process_text = [text = text_proc.get(), store = settings.get()](const std::string& raw) {
        return text->process(raw, text_processor_options(*store));
    };
    parts.initial_prompt = [text = text_proc.get(), store = settings.get()] {
        return text->get_initial_prompt(store->value(keys::user_dictionary));
    };
    parts.paste = [paster = paste.get()](const std::string& text,
                                         const std::function<void()>& before_paste,
                                         const std::function<void()>& sent) {
        return paster->paste_text(text, before_paste, sent);
    };
    parts.reset_hotkey = [listener = hotkey.get()] { listener->reset_state(); };
    parts.history = history_.get();
    parts.paste_keystroke_available = [backends = backends_.get()] {
        return backends->paste_keystroke_available();
    };
    pipeline_ = DictationPipeline::create(std::move(parts));
}

// The resend entries of the tray, the history window and the status window, and the history's
// changes, which may come from a dictation worker, reaching the tray on the GUI thread.
void MireloApp::_connect_history() {
    StatusWindow* status = tray->status_window.get();
    QObject::connect(
        bridge.get(), &SignalBridge::resend_started, status, [status] { status->set_resending(); },
        Qt::QueuedConnection);
    QObject::connect(
        bridge.get(), &SignalBridge::resend_offered, status,
        [status](const QString& record) { status->offer_resend(record); }, Qt::QueuedConnection);
    const auto resend = [this](const std::string& record,
                               std::optional<platform::FocusTarget> target) {
        pipeline_->resend(record, target);
    };
    status->on_resend_requested = [resend](const QString& record) {
        resend(record.toStdString(), std::nullopt);
    };
    TrayApp* key_page_owner = tray.get();
    status->on_open_settings_requested = [key_page_owner] {
        key_page_owner->_show_settings_on_stt_page();
    };
    tray->history = history_.get();
    tray->on_resend = resend;
    TrayApp* tray_app = tray.get();
    history_->set_on_changed([tray_app] {
        QMetaObject::invokeMethod(
            tray_app, [tray_app] { tray_app->_on_history_changed(); }, Qt::QueuedConnection);
    });
    tray->_on_history_changed();
}

void MireloApp::_create_watch() {
    WatchParts parts;
    parts.settings = settings.get();
    parts.devices = catalogue_.get();
    parts.ui = watch_ui_.get();
    parts.engine = &stt;
    // Reads the settings when called, so a replacement engine follows the values stored at that
    // moment.
    parts.make_engine = [this] { return create_stt_engine(*settings); };
    parts.listener.is_paused = [listener = hotkey.get()] { return listener->is_paused(); };
    parts.listener.is_alive = [listener = hotkey.get()] { return listener->is_listener_alive(); };
    parts.listener.restart_if_dead = [listener = hotkey.get()] { listener->restart_if_dead(); };
    watch_ = std::make_unique<DeviceWatch>(std::move(parts));
    watch_->connect_bridge(*bridge);
}

void MireloApp::_log_ready() {
    logger.info("STTエンジン: %s", stt.get()->get_name().c_str());
    const Json hotkey_setting = settings->stored(keys::hotkey);
    // A string is logged bare, while another kind of value is logged as JSON text, so an odd
    // setting still shows in the log. The temporary strings behind c_str() live until the end of
    // the whole logging statement.
    logger.info("ホットキー: %s", hotkey_setting.is_string()
                                      ? hotkey_setting.get<std::string>().c_str()
                                      : hotkey_setting.dump().c_str());
    logger.info("Mirelo の初期化が完了しました");
}

void MireloApp::_announce_session_backends() {
    logger.info("Desktop session: %s", backends_->session_name().c_str());
    logger.info("Hotkey backend: %s", backends_->hotkey_backend().c_str());
    logger.info("Paste backend: %s", backends_->paste_backend().c_str());
    if (!backends_->wayland()) {
        return;
    }
    set_desktop_hotkey_note_source(
        [backends = backends_.get()] { return backends->hotkey_note(); });
    // A compositor that focuses new windows would hand the paste to the status window itself.
    StatusWindow* status = tray->status_window.get();
    status->setWindowTitle(QString::fromUtf8(STATUS_WINDOW_TITLE));
    if (platform::keep_window_from_focus(STATUS_WINDOW_TITLE)) {
        logger.info("Status window kept from the keyboard focus (compositor asked)");
    }
    if (platform::keep_window_from_focus(NOTICE_WINDOW_TITLE)) {
        logger.info("Notice window kept from the keyboard focus (compositor asked)");
    }
    DesktopTriggerAdvice::Hooks hooks;
    hooks.check = [backends = backends_.get()] { return backends->desktop_trigger_check(); };
    hooks.advise = [this](const QString& title, const QString& text) {
        tray->show_important(title, text, QSystemTrayIcon::Warning, WAYLAND_NOTICE_MS);
    };
    hooks.log_warning = [this](const QString& line) {
        logger.warning("%s", line.toStdString().c_str());
    };
    trigger_advice_ = std::make_unique<DesktopTriggerAdvice>(std::move(hooks));
    trigger_advice_->start();
}

int MireloApp::run() {
    hotkey->start();
    // First: a compositor is asked to keep the status and notice windows from the focus before
    // either is shown.
    _announce_session_backends();
    tray->show();
    tray->status_window->set_engine_info(QString::fromStdString(stt.get()->get_name()));
    watch_->start();
    logger.info("Mirelo は稼働中です。ホットキーで音声入力を開始してください。");
    const int exit_code = app->exec();
    _end_without_waiting_for_workers(exit_code);
    return exit_code;
}

void MireloApp::_end_without_waiting_for_workers(int exit_code) {
    hotkey->stop();
    // A recognition on this machine would keep every core busy to the end of its take; cancelled,
    // it ends within a moment and its take is marked failed in the history like any failure.
    if (const auto engine = stt.get()) {
        engine->cancel();
    }
    if (pipeline_->active_workers() == 0 || pipeline_->wait_until_idle(CANCELLED_WORKER_GRACE)) {
        return;
    }
    // A worker may still wait for the service for minutes. It uses the capture, the paste and
    // the settings, so they cannot be destroyed under it: the process ends here, as it would
    // for a background thread that dies with the process.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& log) { log->flush(); });
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace mirelo
