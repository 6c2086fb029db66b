// The window frame: widget tree, title bar, sidebar, bottom bar, loading and saving, reset,
// restart, the sensitive-focus report, dragging and closing.
#include "ui/settings_window/settings_window.h"

#include <algorithm>
#include <stdexcept>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/platform.h"
#include "ui/desktop/plain_text.h"
#include "ui/desktop/translucency.h"
#include "ui/settings_window/desktop_hotkey_note.h"
#include "ui/settings_window/key_text.h"
#include "ui/settings_window/model_downloads.h"
#include "ui/settings_window/wheel_guard.h"

namespace mirelo {
namespace {

constexpr int SAVE_STATUS_CLEAR_MS = 3000;
constexpr int WINDOW_WIDTH = 760;
constexpr int WINDOW_HEIGHT = 540;

// The recognition keys: a change of any of them rebuilds the speech-to-text engine.
const char* const RECOGNITION_KEYS[] = {
    "openai_api_key", "stt_language",     "groq_api_key",  "cloud_provider",      "stt_backend",
    "local_model",    "local_model_path", "local_threads", "local_unload_minutes"};

// The window's size, made smaller where the screen is: 540 pixels do not fit a 768-pixel screen
// at 150 % (512 pixels of it), and a frameless window cut off at the bottom hides its save
// button for good. The pages scroll, so a lower window only scrolls more.
QSize fitted_window_size() {
    QSize size(WINDOW_WIDTH, WINDOW_HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    return size;
}

QString to_qstring(const std::string& text) {
    return QString::fromStdString(text);
}

// A dictionary field as text: strings as they are, null or absent as empty, anything else in
// its JSON form.
QString json_text(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    // Strings need their own branch because dump() would put JSON quotes around them. Other types
    // go through it unharmed: the number 42 becomes "42" and true becomes "true".
    if (value.is_string()) {
        return to_qstring(value.get<std::string>());
    }
    return to_qstring(value.dump());
}

// A record's field, or its older name when the field is missing or empty.
QString field_or_alias(const Json& record, const char* field, const char* alias) {
    // contains() comes first because the record is const: indexing cannot add an absent field, so
    // it must not be tried.
    QString text = record.contains(field) ? json_text(record[field]) : QString();
    if (text.isEmpty() && record.contains(alias)) {
        text = json_text(record[alias]);
    }
    return text.trimmed();
}

// A window without one of its services would fail only at the first use of it, far from the cause.
SettingsWindowServices checked_services(SettingsWindowServices services) {
    // missing_piece() yields a null pointer when nothing is absent, otherwise the name that goes
    // into the message.
    if (const char* missing = services.missing_piece()) {
        throw std::invalid_argument(std::string("SettingsWindow: the service ") + missing +
                                    " is missing");
    }
    return services;
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsManager& settings_, QString stt_engine_name_,
                               QWidget* parent, SettingsWindowServices services)
    : QMainWindow(parent),
      settings(settings_),
      stt_engine_name(std::move(stt_engine_name_)),
      services_(checked_services(std::move(services))),
      model_downloads_(services_.model_downloads
                           ? services_.model_downloads
                           : std::make_shared<ModelDownloads>(settings_, services_.model_files)) {
    _mic_test_timer = new QTimer(this);
    connect(_mic_test_timer, &QTimer::timeout, this, &SettingsWindow::_update_mic_test_level);

    setWindowTitle(QStringLiteral("Mirelo 設定"));
    setObjectName(QStringLiteral("SettingsWindow"));
    setFixedSize(fitted_window_size());
    setWindowFlags(Qt::FramelessWindowHint);
    // Without a compositing manager the rounded corners would show black: the panel then fills
    // the window with square corners.
    _translucent = translucent_windows_shown();
    setAttribute(Qt::WA_TranslucentBackground, _translucent);
    if (!_translucent) {
        setProperty(OPAQUE_PROPERTY, true);
    }
    setAttribute(Qt::WA_DeleteOnClose, true);

    // Queued: the worker's result is handled on the UI thread whatever thread emits it.
    connect(this, &SettingsWindow::groq_test_result, this, &SettingsWindow::_on_groq_test_done,
            Qt::QueuedConnection);

    _setup_ui();
    // Paths, error texts, device and key names come from outside; only the guide link is rich.
    show_labels_as_plain_text(this);
    take_wheel_only_when_focused_inside(this);
    _connect_model_downloads();
    _install_sensitive_focus_watchers();
    _load_settings();
}

SettingsWindow::~SettingsWindow() {
    _stop_hook_capture();
    // A window destroyed without closing still closes its test stream.
    if (_mic_test_capture) {
        // An exception that left a destructor would end the program, so a failure to stop the
        // stream is only logged.
        try {
            _mic_test_capture->stop_recording();
        } catch (const std::exception& e) {
            log_.warning("マイクテスト停止エラー: %s", e.what());
        }
    }
}

void SettingsWindow::_setup_ui() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("SettingsWindow"));
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    if (_translucent) {
        auto* shadow = new QGraphicsDropShadowEffect(central);
        shadow->setBlurRadius(40);
        shadow->setColor(QColor(0, 0, 0, 120));
        shadow->setOffset(0, 8);
        central->setGraphicsEffect(shadow);
    } else {
        central->setProperty(OPAQUE_PROPERTY, true);
    }

    root->addWidget(_create_titlebar());

    auto* content_row = new QHBoxLayout();
    content_row->setContentsMargins(0, 0, 0, 0);
    content_row->setSpacing(0);
    content_row->addWidget(_create_sidebar());
    page_stack = new QStackedWidget(central);
    page_stack->setObjectName(QStringLiteral("ContentArea"));
    page_stack->addWidget(_create_general_page());
    page_stack->addWidget(_create_stt_page());
    page_stack->addWidget(_create_text_page());
    page_stack->addWidget(_create_advanced_page());
    page_stack->addWidget(_create_guide_page());
    page_stack->addWidget(_create_about_page());
    content_row->addWidget(page_stack, 1);
    root->addLayout(content_row, 1);

    root->addWidget(_create_bottom_bar());
    setCentralWidget(central);
    _switch_page(0);
    // The control the focus takes when the window is first activated.
    _sidebar_buttons.front()->setFocus(Qt::OtherFocusReason);
}

QWidget* SettingsWindow::_create_titlebar() {
    // ".QFrame" matches this frame only, not the labels (QLabel derives from QFrame).
    auto* bar = new QFrame(this);
    bar->setFixedHeight(40);
    bar->setStyleSheet(
        QStringLiteral(".QFrame { background: rgba(10, 10, 20, 0.8); "
                       "border-top-left-radius: 16px; "
                       "border-top-right-radius: 16px; }"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);

    auto* title = new QLabel(QStringLiteral("Mirelo 設定"), bar);
    title->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,0.7); font-size: 13px; font-weight: 500;"));
    layout->addWidget(title);
    layout->addStretch();

    close_btn = new QPushButton(QStringLiteral("X"), bar);
    close_btn->setFixedSize(36, 28);
    close_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: rgba(255,255,255,0.7); border: none; "
        "font-size: 14px; border-radius: 4px; }"
        "QPushButton:hover { background: #ff3b30; color: white; }"));
    // Out of the tab chain: the window opens with the focus on its first control, so a Space
    // typed at once does not close it. Escape closes the window from the keyboard.
    close_btn->setFocusPolicy(Qt::NoFocus);
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close_btn);
    return bar;
}

QWidget* SettingsWindow::_create_sidebar() {
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("Sidebar"));
    sidebar->setFixedWidth(180);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(8, 16, 8, 16);
    layout->setSpacing(2);

    auto* heading = new QLabel(QStringLiteral("設定"), sidebar);
    heading->setObjectName(QStringLiteral("SidebarTitle"));
    layout->addWidget(heading);

    // One label for each page, in the order in which _setup_ui adds the pages. A new page needs an
    // entry here, a higher loop bound below and an addWidget call at the same position there.
    const QString labels[] = {QStringLiteral("一般"),     QStringLiteral("APIキー / STT"),
                              QStringLiteral("単語登録"), QStringLiteral("高度な設定"),
                              QStringLiteral("はじめに"), QStringLiteral("Mireloについて")};
    for (int i = 0; i < 6; ++i) {
        auto* button = new QPushButton(labels[i], sidebar);
        button->setObjectName(QStringLiteral("SidebarButton"));
        button->setCheckable(true);
        // The index is captured by value, since the loop variable is gone by the time of a click.
        // The page stack does not exist yet at this point either; it is only used when the button
        // is pressed.
        connect(button, &QPushButton::clicked, this, [this, i] { _switch_page(i); });
        layout->addWidget(button);
        // The list position equals the page index, which _switch_page relies on when it sets the
        // check marks.
        _sidebar_buttons.append(button);
    }
    layout->addStretch();
    return sidebar;
}

QWidget* SettingsWindow::_create_bottom_bar() {
    auto* bar = new QFrame(this);
    bar->setFixedHeight(60);
    bar->setStyleSheet(QStringLiteral(
        ".QFrame { background: rgba(20, 20, 35, 0.6); border-bottom-left-radius: 16px; "
        "border-bottom-right-radius: 16px; border-top: 1px solid rgba(255,255,255,0.05); }"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 0, 24, 0);

    // The status takes the room beside the buttons and wraps there: a failure names its reason,
    // which can be long.
    save_status_label = new QLabel(bar);
    save_status_label->setWordWrap(true);
    // With an ignored width hint, a long message cannot claim space from the buttons. The label
    // takes what the stretch leaves over and wraps its text within it.
    save_status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    save_status_label->setStyleSheet(save_status_style(false));
    layout->addWidget(save_status_label, 1);

    restart_btn = new QPushButton(QStringLiteral("再起動"), bar);
    restart_btn->setObjectName(QStringLiteral("PrimaryButton"));
    restart_btn->setFixedSize(110, 36);
    // Stays hidden until a successful save finds that a restart is needed.
    restart_btn->hide();
    connect(restart_btn, &QPushButton::clicked, this, &SettingsWindow::_restart_application);
    layout->addWidget(restart_btn);

    save_btn = new QPushButton(QStringLiteral("設定を保存"), bar);
    save_btn->setObjectName(QStringLiteral("PrimaryButton"));
    save_btn->setFixedSize(140, 36);
    connect(save_btn, &QPushButton::clicked, this, &SettingsWindow::_on_save_button_clicked);
    layout->addWidget(save_btn);
    return bar;
}

std::pair<QFrame*, QVBoxLayout*> SettingsWindow::_create_card(const QString& title,
                                                              const QString& description) {
    // The card is created without a parent. The caller must add it to a layout, which then gives
    // it an owner.
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    auto* title_label = new QLabel(title, card);
    title_label->setObjectName(QStringLiteral("CardTitle"));
    layout->addWidget(title_label);
    // An empty description adds no label at all, so the card has no blank line or extra spacing
    // under its title.
    if (!description.isEmpty()) {
        auto* description_label = new QLabel(description, card);
        description_label->setObjectName(QStringLiteral("CardDescription"));
        description_label->setWordWrap(true);
        layout->addWidget(description_label);
    }
    return {card, layout};
}

void SettingsWindow::_switch_page(int idx) {
    // An index outside the stack, such as -1 or 6 with six pages, leaves both the page and the
    // check marks as they were.
    if (idx < 0 || idx >= page_stack->count()) {
        return;
    }
    page_stack->setCurrentIndex(idx);
    // Every button is set, including the clicked one. A click on the current page's checkable
    // button has just unchecked it, and this loop checks it again.
    for (int i = 0; i < _sidebar_buttons.size(); ++i) {
        _sidebar_buttons[i]->setChecked(i == idx);
    }
}

// --- loading ------------------------------------------------------------------------------

void SettingsWindow::_load_settings() {
    _loading = true;
    restart_btn->hide();

    _hotkey_value = to_qstring(settings.value(keys::hotkey));
    hotkey_label->setText(key_text::display(_hotkey_value));
    if (const std::optional<DesktopHotkeyNote> note = desktop_hotkey_note()) {
        if (!note->bound_trigger.empty()) {
            hotkey_label->setText(QString::fromStdString(note->bound_trigger));
        }
        desktop_hotkey_note_label->setText(QString::fromStdString(note->text));
        desktop_hotkey_note_label->show();
    }

    recording_mode_combo->setCurrentIndex(settings.value(keys::recording_mode) == "hold" ? 0 : 1);

    _stop_mic_test();
    _list_microphones(settings.stored(keys::microphone));

    _unshown_numbers.clear();
    _load_number(*delay_before, keys::paste_delay_before_ms);
    _load_number(*delay_after, keys::paste_delay_after_ms);
    _load_number(*min_recording, keys::min_recording_ms);

    groq_key_input->setText(to_qstring(settings.value(keys::groq_api_key)));
    openai_key_input->setText(to_qstring(settings.value(keys::openai_api_key)));

    const std::string language = settings.value(keys::stt_language);
    lang_combo->setCurrentIndex(language == "en" ? 1 : language == "auto" ? 2 : 0);
    _load_engine_settings();

    text_processing_check->setChecked(settings.value(keys::enable_text_processing));
    filler_check->setChecked(settings.value(keys::enable_filler_removal));
    punctuation_check->setChecked(settings.value(keys::enable_punctuation_fix));
    audio_check->setChecked(settings.value(keys::enable_audio_feedback));
    startup_check->setChecked(settings.value(keys::launch_on_startup));
    history_check->setChecked(settings.value(keys::history_enabled));
    keep_audio_check->setChecked(settings.value(keys::keep_audio));
    _load_number(*history_max_entries, keys::history_max_entries);

    _load_dictionary();
    _loading = false;
}

void SettingsWindow::_load_dictionary() {
    // Emptied first, so that a second load, for instance after a reset, does not append the same
    // entries again.
    dict_table->setRowCount(0);
    for (const Json& entry : settings.value(keys::user_dictionary)) {
        QString reading;
        QString surface;
        if (entry.is_object()) {
            reading = field_or_alias(entry, "reading", "from");
            surface = field_or_alias(entry, "surface", "to");
        } else if (entry.is_string()) {
            // An entry may also be one string with an arrow. In "abc -> xyz" the arrow is at index
            // 4, so the reading is the first four characters and the surface starts at index 6,
            // both trimmed. Only the first arrow splits: "a->b->c" gives "a" and "b->c".
            const QString text = to_qstring(entry.get<std::string>());
            const auto arrow = text.indexOf(QStringLiteral("->"));
            if (arrow < 0) {
                continue;
            }
            reading = text.left(arrow).trimmed();
            surface = text.mid(arrow + 2).trimmed();
        } else {
            continue;
        }
        // Entries with only one side are not shown. The next save rebuilds the dictionary from the
        // table, so they also leave the store then.
        if (!reading.isEmpty() && !surface.isEmpty()) {
            _add_dictionary_row(reading, surface);
        }
    }
    _update_dict_empty_state();
}

// A hand-edited number the box cannot show (history_max_entries 5000 beside a maximum of 1000)
// is the user's choice: clamping it at the next save cost 500 history records. The box shows
// the nearer end of its range (clamped in full width, so a value beyond int does not wrap) or,
// for a value that is not a whole number, the default.
void SettingsWindow::_load_number(QSpinBox& box, const SettingKey<NumberSetting>& key) {
    const long long shown =
        std::clamp<long long>(settings.value(key), box.minimum(), box.maximum());
    box.setValue(static_cast<int>(shown));
    const Json stored = settings.stored(key);
    if (stored.is_number_integer() && stored == Json(shown)) {
        return;
    }
    _unshown_numbers[&box] = stored;
    // The first change by the user replaces the kept number; loading never counts as one.
    static constexpr const char* WATCHED = "mireloKeepsUnshownNumber";
    if (!box.property(WATCHED).toBool()) {
        box.setProperty(WATCHED, true);
        connect(&box, &QSpinBox::valueChanged, this, [this, &box] {
            if (!_loading) {
                _unshown_numbers.erase(&box);
            }
        });
    }
}

Json SettingsWindow::_number_to_save(const QSpinBox& box) const {
    const auto kept = _unshown_numbers.find(&box);
    return kept != _unshown_numbers.end() ? kept->second : Json(box.value());
}

// --- saving -------------------------------------------------------------------------------

Json SettingsWindow::_collect_settings() const {
    const std::string groq_key = groq_key_input->text().trimmed().toStdString();
    const std::string openai_key = openai_key_input->text().trimmed().toStdString();
    static const char* const LANGUAGES[] = {"ja", "en", "auto"};
    const int language_index = lang_combo->currentIndex();

    Json dictionary = Json::array();
    for (int row = 0; row < dict_table->rowCount(); ++row) {
        const auto* reading_item = dict_table->item(row, 0);
        const auto* surface_item = dict_table->item(row, 1);
        const QString reading = reading_item ? reading_item->text().trimmed() : QString();
        const QString surface = surface_item ? surface_item->text().trimmed() : QString();
        if (!reading.isEmpty() && !surface.isEmpty()) {
            dictionary.push_back(
                Json{{"reading", reading.toStdString()}, {"surface", surface.toStdString()}});
        }
    }

    Json values = Json::object();
    values["hotkey"] = _hotkey_value.toStdString();
    values["recording_mode"] = recording_mode_combo->currentIndex() == 0 ? "hold" : "toggle";
    values["enable_audio_feedback"] = audio_check->isChecked();
    values["groq_api_key"] = groq_key;
    values["openai_api_key"] = openai_key;
    _collect_engine_settings(values);
    values["stt_language"] =
        LANGUAGES[language_index >= 0 && language_index < 3 ? language_index : 0];
    values["user_dictionary"] = std::move(dictionary);
    values["microphone"] = _selected_microphone();
    values["paste_delay_before_ms"] = _number_to_save(*delay_before);
    values["paste_delay_after_ms"] = _number_to_save(*delay_after);
    values["min_recording_ms"] = _number_to_save(*min_recording);
    values["enable_text_processing"] = text_processing_check->isChecked();
    values["enable_filler_removal"] = filler_check->isChecked();
    values["enable_punctuation_fix"] = punctuation_check->isChecked();
    values["launch_on_startup"] = startup_check->isChecked();
    values["history_enabled"] = history_check->isChecked();
    values["keep_audio"] = keep_audio_check->isChecked();
    values["history_max_entries"] = _number_to_save(*history_max_entries);
    return values;
}

void SettingsWindow::_save_settings() {
    if (_loading) {
        return;
    }
    const Json values = _collect_settings();
    bool recognition_changed = false;
    for (const char* key : RECOGNITION_KEYS) {
        // The model keys are collected only when they change.
        if (values.contains(key) && settings.get(key) != values[key]) {
            recognition_changed = true;
        }
    }

    // The store keeps the new values in memory even when its file could not be written, and the
    // registration runs after the store; so the engine follows the new values in every case and
    // the first failure is reported afterwards.
    const SaveResult saved = settings.batch_update(values, true);
    std::string failure = saved.ok ? std::string() : saved.error;
    try {
        _set_startup_shortcut(values["launch_on_startup"].get<bool>());
    } catch (const std::exception& e) {
        if (failure.empty()) {
            failure = e.what();
        }
    }
    if (recognition_changed) {
        Q_EMIT settings_changed();
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

void SettingsWindow::_on_save_button_clicked() {
    try {
        _save_settings();
        if (services_.hotkey_pause == HotkeyPause::until_restart && _sensitive_focus_emitted) {
            _set_save_status(
                QStringLiteral("設定を保存しました。ホットキー反映には再起動が必要です"));
            restart_btn->show();
        } else if (services_.hotkey_pause == HotkeyPause::while_window_open &&
                   _sensitive_focus_emitted) {
            _set_save_status(
                QStringLiteral("設定を保存しました。ホットキーは設定画面を閉じると使えます"));
            restart_btn->hide();
        } else {
            _set_save_status(QStringLiteral("設定を保存しました"));
            restart_btn->hide();
        }
    } catch (const std::exception& e) {
        log_.log_with_failure(spdlog::level::err, e, "設定保存エラー: %s", e.what());
        _set_save_status(QStringLiteral("保存に失敗しました: ") + QString::fromUtf8(e.what()),
                         true);
    }
    _clear_save_status_later();
}

QString SettingsWindow::save_status_style(bool failure) {
    // A failure reads in the status window's error colour, never in the green of success.
    return failure ? QStringLiteral("color: #f87171; font-weight: 600;")
                   : QStringLiteral("color: #4ade80; font-weight: 600;");
}

void SettingsWindow::_set_save_status(const QString& text, bool failure) {
    _save_status_failed = failure;
    save_status_label->setText(text);
    save_status_label->setToolTip(failure ? plain_tooltip(text) : QString());
    save_status_label->setStyleSheet(save_status_style(failure));
}

void SettingsWindow::_show_save_status(const QString& text, bool failure) {
    _set_save_status(text, failure);
    _clear_save_status_later();
}

void SettingsWindow::_clear_save_status_later() {
    // A failure stays until the next action replaces it: its reason takes longer than 3 s to
    // read, and a clear scheduled by an earlier success must not take it away either.
    QTimer::singleShot(SAVE_STATUS_CLEAR_MS, this, [this] {
        if (!_save_status_failed) {
            _clear_save_status();
        }
    });
}

void SettingsWindow::_clear_save_status() {
    _save_status_failed = false;
    save_status_label->clear();
    save_status_label->setToolTip(QString());
}

void SettingsWindow::_reset_settings() {
    const SaveResult saved = settings.reset();
    _load_settings();
    _clear_save_status();
    if (!saved.ok) {
        log_.error("設定保存エラー: %s", saved.error.c_str());
        _show_save_status(QStringLiteral("保存に失敗しました: ") + to_qstring(saved.error), true);
    }
    Q_EMIT settings_changed();
}

void SettingsWindow::_confirm_and_reset_settings() {
    const Json dictionary = settings.value(keys::user_dictionary);
    const qsizetype entries = dictionary.is_array() ? static_cast<qsizetype>(dictionary.size()) : 0;
    const QString dictionary_text = entries > 0
                                        ? QStringLiteral("ユーザー辞書の %1 件の登録").arg(entries)
                                        : QStringLiteral("ユーザー辞書の登録");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("設定のリセット"),
                    QStringLiteral("すべての設定を初期値に戻しますか？\n"
                                   "保存されている API キー（Groq・OpenAI）と%1も削除されます。"
                                   "元には戻せません。")
                        .arg(dictionary_text),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("リセットする"));
    box.button(QMessageBox::No)->setText(QStringLiteral("やめる"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes) {
        _reset_settings();
    }
}

void SettingsWindow::_restart_application() {
    try {
        // The new process must be started before this one quits. An absent or failing restart
        // function throws here, so the running instance stays alive and shows the reason.
        if (!services_.restart_process || !services_.restart_process()) {
            throw std::runtime_error("再起動プロセスの起動に失敗しました");
        }
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::quit();
        }
    } catch (const std::exception& e) {
        log_.log_with_failure(spdlog::level::err, e, "アプリ再起動エラー: %s", e.what());
        // No clearing timer is started here, unlike after a save, so the message is not limited to
        // three seconds by this call.
        _set_save_status(QStringLiteral("再起動に失敗しました: ") + QString::fromUtf8(e.what()),
                         true);
    }
}

// --- sensitive focus ----------------------------------------------------------------------

void SettingsWindow::_install_sensitive_focus_watchers() {
    // The filters reach only widgets that exist now. Cell editors that the table creates later
    // have none, so the table's selection and double-click signals below report its use as well.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    connect(dict_table, &QTableWidget::itemSelectionChanged, this,
            &SettingsWindow::_emit_sensitive_focus_once);
    connect(dict_table, &QTableWidget::cellDoubleClicked, this,
            &SettingsWindow::_emit_sensitive_focus_once);
}

void SettingsWindow::_emit_sensitive_focus_once() {
    if (services_.hotkey_pause == HotkeyPause::none || _sensitive_focus_emitted) {
        return;
    }
    _sensitive_focus_emitted = true;
    Q_EMIT sensitive_input_focused();
}

bool SettingsWindow::eventFilter(QObject* obj, QEvent* event) {
    if (services_.hotkey_pause != HotkeyPause::none && !_sensitive_focus_emitted &&
        event->type() == QEvent::FocusIn &&
        (qobject_cast<QLineEdit*>(obj) != nullptr ||
         qobject_cast<QAbstractSpinBox*>(obj) != nullptr ||
         qobject_cast<QTableWidget*>(obj) != nullptr)) {
        _emit_sensitive_focus_once();
    }
    return QMainWindow::eventFilter(obj, event);
}

// --- dragging and closing -----------------------------------------------------------------

void SettingsWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Stores where inside the window it was grabbed. With the window at (400, 280) and the
        // cursor at (500, 300) the offset is (100, 20); when the cursor reaches (550, 310), the
        // move handler puts the window at (450, 290). A press gets here only if the child widget
        // under the cursor did not accept it.
        _drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void SettingsWindow::mouseMoveEvent(QMouseEvent* event) {
    // The left button must be the only one held. The offset is also required, so a move without an
    // earlier press on the window itself does not drag it.
    if (_drag_pos && event->buttons() == Qt::LeftButton) {
        move(event->globalPosition().toPoint() - *_drag_pos);
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void SettingsWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Any button release ends the drag, and a new left press is needed to start another.
    _drag_pos.reset();
    QMainWindow::mouseReleaseEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Both are stopped before closed() is sent, so its receivers see a window without a running
    // test or capture. The destructor stops the capture again, so _stop_hook_capture must tolerate
    // a second call.
    _stop_mic_test();
    _stop_hook_capture();
    Q_EMIT closed();
    event->accept();
}

}  // namespace mirelo
