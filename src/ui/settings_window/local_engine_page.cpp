// The speech recognition engine on the "APIキー / STT" page: the choice of Groq, OpenAI or the
// local engine, the offer of the local engine to a user without a key, the list of local models
// with their downloads, and a model file of the user's own.
#include <QtWidgets/qtwidgetsglobal.h>
#include <filesystem>
#include <system_error>

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#if QT_CONFIG(filedialog)
#include <QFileDialog>
#endif

#include "ui/settings_window/model_downloads.h"
#include "ui/settings_window/settings_window.h"

namespace mirelo {
namespace {

// These are the item data of engine_combo and are compared with currentData(); the label the user
// sees plays no part. The first two equal the stored cloud_provider values, the third the stored
// stt_backend value.
const QString ENGINE_GROQ = QStringLiteral("groq");
const QString ENGINE_OPENAI = QStringLiteral("openai");
const QString ENGINE_LOCAL = QStringLiteral("local");

// Downloads report at most ten times a second; the bar counts in thousandths.
constexpr int PROGRESS_STEPS = 1000;

QString size_text(std::uint64_t bytes) {
    return QString::fromStdString(models::format_size(bytes));
}

QString number_text(double value) {
    return QString::number(value, 'f', 1);
}

QString details_text(const models::ModelInfo& model) {
    return QStringLiteral(
               "サイズ %1（ダウンロード %2）\n日本語の誤り率 %3 %・5 秒の音声を約 %4 秒で認識")
        .arg(size_text(model.file_bytes), size_text(model.download_bytes),
             number_text(model.cer_common_voice), number_text(model.seconds_for_5s_take));
}

QString details_tooltip(const models::ModelInfo& model) {
    return QStringLiteral(
               "誤り率: 日本語の文字誤り率（CER）。小さいほど正確です。\n"
               "Common Voice %1 %、JSUT %2 %。\n"
               "速さ: 5 秒の音声を 4 スレッドで認識し終えるまでの時間（開発機での測定）。")
        .arg(number_text(model.cer_common_voice), number_text(model.cer_jsut));
}

// The absent kind leaves the switch and takes the last return. With no default label, a compiler
// that checks enum switches can point at a kind added later; state_style has the same shape and
// needs the same addition.
QString state_text(const ModelState& state) {
    switch (state.kind) {
        case ModelState::Kind::present:
            return QStringLiteral("ダウンロード済み");
        case ModelState::Kind::partial:
            return QStringLiteral("途中まで（%1）").arg(size_text(state.partial_bytes));
        case ModelState::Kind::downloading:
            return QStringLiteral("ダウンロード中");
        case ModelState::Kind::absent:
            break;
    }
    return QStringLiteral("未ダウンロード");
}

QString state_style(const ModelState& state) {
    switch (state.kind) {
        case ModelState::Kind::present:
            return QStringLiteral("color: #4ade80; font-size: 12px; font-weight: 600;");
        case ModelState::Kind::partial:
            return QStringLiteral("color: #fbbf24; font-size: 12px; font-weight: 600;");
        case ModelState::Kind::downloading:
            return QStringLiteral("color: #00d2ff; font-size: 12px; font-weight: 600;");
        case ModelState::Kind::absent:
            break;
    }
    return QStringLiteral("color: rgba(255,255,255,0.55); font-size: 12px;");
}

QString message_style(bool failure) {
    return failure ? QStringLiteral("font-size: 12px; color: #f87171;")
                   : QStringLiteral("font-size: 12px; color: rgba(255,255,255,0.6);");
}

QPushButton* button(const QString& text, const char* object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(object_name));
    return b;
}

QHBoxLayout* row_layout() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// Hidden explicitly, so it stays out of sight when the card around it is shown, until a caller
// shows it. Like the button and the bar, it is made without a parent and gets one when its layout
// is placed in a card.
QLabel* message_label() {
    auto* label = new QLabel();
    label->setWordWrap(true);
    label->hide();
    return label;
}

QProgressBar* download_bar() {
    auto* bar = new QProgressBar();
    bar->setRange(0, PROGRESS_STEPS);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setStyleSheet(SettingsWindow::download_bar_style());
    bar->hide();
    return bar;
}

// The latest progress on a bar; before the first report the download is being checked.
void show_progress(QProgressBar& bar, const std::optional<models::DownloadProgress>& progress) {
    if (!progress) {
        bar.setValue(0);
        bar.setFormat(QStringLiteral("確認中..."));
        return;
    }
    // A total of 0 would divide by zero and counts as no progress. 150 of 600 bytes give 0.25 and
    // the bar value 250; the cap keeps a count above the total at 1000.
    const double fraction =
        progress->total_bytes > 0
            ? static_cast<double>(progress->done_bytes) / static_cast<double>(progress->total_bytes)
            : 0.0;
    bar.setValue(static_cast<int>(std::min(1.0, fraction) * PROGRESS_STEPS));
    bar.setFormat(download_progress_text(*progress));
}

// Without a failure the label is hidden and its old text is left in place. A failure marked as
// cancelled is told in the neutral colour, others in the error colour.
void show_message(QLabel& label, const std::optional<ModelFailure>& failure) {
    label.setVisible(failure.has_value());
    if (failure) {
        label.setText(failure->message);
        label.setStyleSheet(message_style(!failure->cancelled));
    }
}

// Answers false for a name find_model does not know and when the state cannot be read, so callers
// need no error handling of their own.
bool is_present(const ModelDownloads& downloads, const std::string& name) {
    const models::ModelInfo* model = models::find_model(name);
    try {
        return model != nullptr && downloads.state(*model).kind == ModelState::Kind::present;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

QString SettingsWindow::download_bar_style() {
    // The application's bar is a thin line without text; a download's bar carries its figures.
    return QStringLiteral(
        "QProgressBar { background: rgba(255,255,255,0.08); border: 1px solid "
        "rgba(255,255,255,0.15); border-radius: 6px; min-height: 20px; max-height: 20px; "
        "color: #ffffff; font-size: 11px; text-align: center; }"
        "QProgressBar::chunk { border-radius: 5px; background: qlineargradient(x1: 0, y1: 0, "
        "x2: 1, y2: 0, stop: 0 rgba(74,222,128,0.55), stop: 1 rgba(0,210,255,0.55)); }");
}

// The pointer leads into model_rows and stays good until a row is added there; nullptr when no row
// has the name.
SettingsWindow::ModelRow* SettingsWindow::model_row(const std::string& name) {
    for (ModelRow& row : model_rows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// --- building -----------------------------------------------------------------------------

void SettingsWindow::_create_engine_card(QVBoxLayout* page_layout) {
    auto [card, card_layout] = _create_card(
        QStringLiteral("音声認識エンジン"),
        QStringLiteral(
            "クラウドの Groq / OpenAI か、このパソコンの中で認識するローカルを選びます。"));
    auto* row = row_layout();
    row->addWidget(new QLabel(QStringLiteral("エンジン:")));
    engine_combo = new QComboBox();
    engine_combo->addItem(QStringLiteral("Groq"), ENGINE_GROQ);
    engine_combo->addItem(QStringLiteral("OpenAI"), ENGINE_OPENAI);
    engine_combo->addItem(QStringLiteral("ローカル"), ENGINE_LOCAL);
    // Connected after the items are added: adding the first item to an empty box selects it, and
    // the signal would call _on_engine_choice_changed, which uses local_card, before the settings
    // are loaded.
    connect(engine_combo, &QComboBox::currentIndexChanged, this,
            &SettingsWindow::_on_engine_choice_changed);
    row->addWidget(engine_combo, 1);
    card_layout->addLayout(row);
    page_layout->addWidget(card);
}

// The buttons, the bar and the status line are set by _show_offline_card; whether the card is seen
// at all is decided by _load_engine_settings, so it starts hidden.
void SettingsWindow::_create_offline_card(QVBoxLayout* page_layout) {
    const models::ModelInfo& model = models::recommended_model();
    auto [card, card_layout] = _create_card(
        QStringLiteral("キー不要・オフライン"),
        QStringLiteral("API キーがなくても、このパソコンの中で音声を認識できます。"
                       "音声は外部に送られません。最初に一度だけモデルをダウンロードします。"));
    offline_card = card;
    auto* row = row_layout();
    offline_size_label = new QLabel(
        QStringLiteral("%1・ダウンロード %2")
            .arg(QString::fromStdString(model.display_name), size_text(model.download_bytes)));
    offline_size_label->setObjectName(QStringLiteral("CardDescription"));
    offline_size_label->setWordWrap(true);
    row->addWidget(offline_size_label, 1);
    offline_download_btn = button(QStringLiteral("ダウンロードして使う"), "PrimaryButton");
    offline_download_btn->setFixedHeight(36);
    connect(offline_download_btn, &QPushButton::clicked, this,
            &SettingsWindow::_on_offline_download_clicked);
    row->addWidget(offline_download_btn);
    card_layout->addLayout(row);

    auto* progress_row = row_layout();
    offline_progress = download_bar();
    progress_row->addWidget(offline_progress, 1);
    offline_cancel_btn = button(QStringLiteral("キャンセル"), "SecondaryButton");
    offline_cancel_btn->hide();
    connect(offline_cancel_btn, &QPushButton::clicked, this,
            [this] { model_downloads_->cancel(); });
    progress_row->addWidget(offline_cancel_btn);
    card_layout->addLayout(progress_row);

    offline_status_label = message_label();
    card_layout->addWidget(offline_status_label);
    card->hide();
    page_layout->addWidget(card);
}

void SettingsWindow::_create_local_models_card(QVBoxLayout* page_layout) {
    auto [card, card_layout] = _create_card(
        QStringLiteral("ローカルモデル"),
        QStringLiteral("使うモデルを選んでダウンロードし、保存してください。大きいモデルほど正確"
                       "ですが、認識に時間がかかります。"));
    local_card = card;
    models_error_label = message_label();
    models_error_label->setStyleSheet(message_style(true));
    card_layout->addWidget(models_error_label);

    // Made before the rows, as _create_model_row adds its radio button to this group. The group
    // makes the choice exclusive although the buttons sit in different frames, where Qt would
    // otherwise treat them as unrelated.
    model_choice_group = new QButtonGroup(card);
    for (const models::ModelInfo& model : models::model_catalogue()) {
        card_layout->addWidget(_create_model_row(model));
    }

    auto* path_label = new QLabel(QStringLiteral("手持ちのモデルファイル（任意）:"));
    card_layout->addWidget(path_label);
    auto* path_row = row_layout();
    local_model_path_input = new QLineEdit();
    local_model_path_input->setPlaceholderText(QStringLiteral("whisper.cpp 形式（ggml）の .bin"));
    path_row->addWidget(local_model_path_input, 1);
#if QT_CONFIG(filedialog)
    // Built only where Qt has its file dialog; without it the path is typed by hand and
    // _choose_model_file has an empty body.
    local_model_path_browse_btn = button(QStringLiteral("参照..."), "SecondaryButton");
    connect(local_model_path_browse_btn, &QPushButton::clicked, this,
            &SettingsWindow::_choose_model_file);
    path_row->addWidget(local_model_path_browse_btn);
#endif
    card_layout->addLayout(path_row);
    local_model_path_warning = message_label();
    local_model_path_warning->setStyleSheet(message_style(true));
    card_layout->addWidget(local_model_path_warning);
    // textChanged also fires when the program sets a new text, so a path loaded from the settings
    // or picked in the dialog is checked like a typed one.
    connect(local_model_path_input, &QLineEdit::textChanged, this,
            &SettingsWindow::_check_model_file_path);
    auto* path_note = new QLabel(
        QStringLiteral("指定すると、上で選んだモデルの代わりにこのファイルを使います。"));
    path_note->setObjectName(QStringLiteral("CardDescription"));
    path_note->setWordWrap(true);
    card_layout->addWidget(path_note);
    page_layout->addWidget(card);
}

// Builds the frame of one catalogue entry and records its widgets in model_rows. State, progress,
// messages and the visibility of the buttons are left to _show_model_row, so a row is not complete
// until _refresh_model_rows has run.
QFrame* SettingsWindow::_create_model_row(const models::ModelInfo& model) {
    ModelRow row;
    row.name = model.name;
    row.frame = new QFrame();
    row.frame->setObjectName(QStringLiteral("ModelRow"));
    auto* layout = new QVBoxLayout(row.frame);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);

    // The name, the state and the buttons on one line; what the model is worth below it.
    auto* top = row_layout();
    row.choose = new QRadioButton(QString::fromStdString(model.display_name));
    model_choice_group->addButton(row.choose);
    top->addWidget(row.choose);
    if (model.recommended) {
        row.recommended_badge = new QLabel(QStringLiteral("推奨"));
        row.recommended_badge->setObjectName(QStringLiteral("ModelBadge"));
        top->addWidget(row.recommended_badge);
    }
    top->addStretch(1);
    row.state_label = new QLabel();
    top->addWidget(row.state_label);
    // The handlers capture a copy of the name, not the row: row is a local variable, and its copy
    // in model_rows can move in memory as more rows are added.
    const std::string name = model.name;
    row.download_btn = button(QStringLiteral("ダウンロード"), "SecondaryButton");
    connect(row.download_btn, &QPushButton::clicked, this,
            [this, name] { _start_model_download(name); });
    top->addWidget(row.download_btn);
    row.cancel_btn = button(QStringLiteral("キャンセル"), "SecondaryButton");
    connect(row.cancel_btn, &QPushButton::clicked, this, [this] { model_downloads_->cancel(); });
    top->addWidget(row.cancel_btn);
    row.delete_btn = button(QStringLiteral("削除"), "DangerButton");
    connect(row.delete_btn, &QPushButton::clicked, this,
            [this, name] { _confirm_and_delete_model(name); });
    top->addWidget(row.delete_btn);
    layout->addLayout(top);

    row.details_label = new QLabel(details_text(model));
    row.details_label->setObjectName(QStringLiteral("CardDescription"));
    row.details_label->setWordWrap(true);
    row.details_label->setToolTip(details_tooltip(model));
    layout->addWidget(row.details_label);

    row.progress = download_bar();
    layout->addWidget(row.progress);

    row.message_label = message_label();
    layout->addWidget(row.message_label);

    QFrame* frame = row.frame;
    model_rows.push_back(row);
    return frame;
}

void SettingsWindow::_connect_model_downloads() {
    ModelDownloads* downloads = model_downloads_.get();
    connect(downloads, &ModelDownloads::changed, this, &SettingsWindow::_refresh_model_rows);
    connect(downloads, &ModelDownloads::local_engine_chosen, this,
            &SettingsWindow::_on_local_engine_chosen);
    connect(downloads, &ModelDownloads::downloaded, this, [this](const QString& name) {
        // A model just downloaded is the one meant, unless the chosen one is there already.
        for (const ModelRow& row : model_rows) {
            // With model A chosen and present, a finished download of B leaves A chosen. If A is
            // still missing, B is checked and the exclusive group unchecks A. This handler changes
            // the radio buttons only; _collect_engine_settings reads them on a save.
            if (row.choose->isChecked() && is_present(*model_downloads_, row.name)) {
                return;
            }
        }
        if (ModelRow* row = model_row(name.toStdString())) {
            row->choose->setEnabled(true);
            row->choose->setChecked(true);
        }
    });
}

// --- loading and saving -------------------------------------------------------------------

void SettingsWindow::_load_engine_settings() {
    // Read from the stored settings, not from the key fields, so keys typed but not saved have no
    // say in the engine shown or in the offer of the offline card.
    const std::string groq_key = settings.value(keys::groq_api_key);
    const std::string openai_key = settings.value(keys::openai_api_key);
    const bool no_key = groq_key.empty() && openai_key.empty();
    const bool local_ready = local_model_ready(settings);

    // The engine the program runs with: "local" as stored, and also with no key and a model
    // there (the factory then takes the local engine); a service as stored when its key is
    // filled in, else the one whose key is.
    QString engine;
    const std::string provider = settings.value(keys::cloud_provider);
    if (settings.value(keys::stt_backend) == "local" || (no_key && local_ready)) {
        engine = ENGINE_LOCAL;
    } else if (provider == "openai" && !openai_key.empty()) {
        engine = ENGINE_OPENAI;
    } else if (provider == "groq" && !groq_key.empty()) {
        engine = ENGINE_GROQ;
    } else {
        // Reached when the stored provider has no key or is another name. With just an OpenAI key
        // the result is OpenAI; with a Groq key, or with no key at all, it is Groq.
        engine = !groq_key.empty() || openai_key.empty() ? ENGINE_GROQ : ENGINE_OPENAI;
    }
    engine_combo->setCurrentIndex(engine_combo->findData(engine));

    const std::string chosen = settings.value(keys::local_model);
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
    // stored choice is set. A stored name that is not in the catalogue leaves every row unchecked,
    // and _collect_engine_settings then keeps that name.
    model_choice_group->setExclusive(false);
    for (ModelRow& row : model_rows) {
        row.choose->setChecked(row.name == chosen);
    }
    model_choice_group->setExclusive(true);
    local_model_path_input->setText(QString::fromStdString(settings.value(keys::local_model_path)));

    // A key saved during the download makes no_key false; this keeps the card, with its bar and
    // cancel button, in view while the recommended model is still coming in.
    const bool offering_download =
        model_downloads_->running() &&
        model_downloads_->running_model() == models::recommended_model().name;
    offline_card->setVisible((no_key && !local_ready) || offering_download);
    // Called directly because setCurrentIndex sends no signal when the index stays the same, for
    // example when Groq is loaded while it is already selected; the local card would then keep its
    // old visibility.
    _on_engine_choice_changed();
    _refresh_model_rows();
}

void SettingsWindow::_collect_engine_settings(Json& values) const {
    const QString engine = engine_combo->currentData().toString();
    const std::string groq_key = groq_key_input->text().trimmed().toStdString();
    const std::string openai_key = openai_key_input->text().trimmed().toStdString();
    // The service chosen when its key is filled in; otherwise the one whose key is, Groq first,
    // as the provider followed the keys before there was a choice.
    std::string provider;
    if (engine == ENGINE_OPENAI && !openai_key.empty()) {
        provider = "openai";
    } else if (engine == ENGINE_GROQ && !groq_key.empty()) {
        provider = "groq";
    } else {
        // With the local engine chosen the provider is still written, from the keys: an OpenAI key
        // alone gives cloud_provider openai beside stt_backend local, and both keys give groq.
        // OpenAI chosen with just a Groq key is saved as groq.
        provider = !groq_key.empty() ? "groq" : !openai_key.empty() ? "openai" : "groq";
    }
    values["cloud_provider"] = provider;
    values["stt_backend"] = engine == ENGINE_LOCAL ? "local" : "cloud";

    // The model keys are written only when they change, so a settings file keeps following the
    // program's default model until the user picks one.
    std::string model = settings.value(keys::local_model);
    for (const ModelRow& row : model_rows) {
        if (row.choose->isChecked()) {
            model = row.name;
        }
    }
    if (model != settings.value(keys::local_model)) {
        values["local_model"] = model;
    }
    // Compared after trimming, so spaces typed around the stored path do not count as a change. An
    // emptied field differs from a stored path and is written as an empty string, which puts the
    // chosen model back in use.
    const std::string path = local_model_path_input->text().trimmed().toStdString();
    if (path != settings.value(keys::local_model_path)) {
        values["local_model_path"] = path;
    }
}

// --- reacting -----------------------------------------------------------------------------

void SettingsWindow::_on_engine_choice_changed() {
    // Hiding the card leaves its values alone: the chosen model and the path are still collected
    // on a save with a cloud engine.
    local_card->setVisible(engine_combo->currentData().toString() == ENGINE_LOCAL);
}

void SettingsWindow::_refresh_model_rows() {
    QString folder_error;
    try {
        // Called for its exception alone: when the model folder cannot be determined, the text of
        // the error goes above the rows. state() can throw as well, so the rows and the offline
        // card catch that on their own.
        model_downloads_->directory();
    } catch (const std::exception& e) {
        folder_error = QString::fromUtf8(e.what());
    }
    models_error_label->setText(folder_error);
    models_error_label->setVisible(!folder_error.isEmpty());
    for (ModelRow& row : model_rows) {
        _show_model_row(row);
    }
    _show_offline_card();
}

void SettingsWindow::_show_model_row(ModelRow& row) {
    // The name was copied from a catalogue entry in _create_model_row, so find_model is taken to
    // know it and the pointer is not checked.
    const models::ModelInfo& model = *models::find_model(row.name);
    ModelState state;
    bool folder_known = true;
    try {
        state = model_downloads_->state(model);
    } catch (const std::exception&) {
        folder_known = false;
    }
    const bool downloading = state.kind == ModelState::Kind::downloading;
    const bool present = state.kind == ModelState::Kind::present;
    const bool partial = state.kind == ModelState::Kind::partial;

    row.state_label->setText(state_text(state));
    row.state_label->setStyleSheet(state_style(state));
    row.progress->setVisible(downloading);
    if (downloading) {
        show_progress(*row.progress, model_downloads_->progress());
    }
    // A partial download shows both the button to resume and the button to delete, so the bytes
    // already there can be continued or given up. While any download runs, the download buttons of
    // the other rows are disabled, as there is one at a time.
    row.download_btn->setText(partial ? QStringLiteral("再開") : QStringLiteral("ダウンロード"));
    row.download_btn->setVisible(!downloading && !present);
    row.download_btn->setEnabled(folder_known && !model_downloads_->running());
    row.cancel_btn->setVisible(downloading);
    row.delete_btn->setVisible(present || partial);
    // Only a model that is there can be chosen (the one chosen before stays shown).
    row.choose->setEnabled(present || row.choose->isChecked());
    show_message(*row.message_label, model_downloads_->failure(row.name));
}

void SettingsWindow::_show_offline_card() {
    const models::ModelInfo& model = models::recommended_model();
    ModelState state;
    try {
        state = model_downloads_->state(model);
    } catch (const std::exception&) {
    }
    const bool downloading = state.kind == ModelState::Kind::downloading;
    const bool present = state.kind == ModelState::Kind::present;
    // Judged by the stored settings, so a choice not yet saved does not count. The path has to be
    // empty because a file of the user's own takes the place of the chosen model.
    const bool in_use = present && settings.value(keys::stt_backend) == "local" &&
                        settings.value(keys::local_model) == model.name &&
                        settings.value(keys::local_model_path).empty();

    offline_progress->setVisible(downloading);
    offline_cancel_btn->setVisible(downloading);
    if (downloading) {
        show_progress(*offline_progress, model_downloads_->progress());
    }
    // With the model present but not in use, the button stays and offers to use it;
    // _on_offline_download_clicked then calls use_model in place of a download.
    offline_download_btn->setVisible(!downloading && !in_use);
    offline_download_btn->setEnabled(!model_downloads_->running());
    offline_download_btn->setText(present ? QStringLiteral("このモデルを使う")
                                  : state.kind == ModelState::Kind::partial
                                      ? QStringLiteral("続きからダウンロード")
                                      : QStringLiteral("ダウンロードして使う"));

    // A failure is told before the ready message. show_message sets the style along with the text,
    // so the label does not keep the green of an earlier success.
    if (const std::optional<ModelFailure> failure = model_downloads_->failure(model.name)) {
        show_message(*offline_status_label, failure);
    } else if (in_use) {
        offline_status_label->setText(
            QStringLiteral("✓ 準備ができました。ローカル (%1) で音声入力できます。")
                .arg(QString::fromStdString(model.short_name)));
        offline_status_label->setStyleSheet(
            QStringLiteral("font-size: 12px; color: #4ade80; font-weight: 600;"));
        offline_status_label->show();
    } else {
        offline_status_label->hide();
    }
}

void SettingsWindow::_start_model_download(const std::string& name, bool use_when_done) {
    model_downloads_->start(name, use_when_done);
}

void SettingsWindow::_on_offline_download_clicked() {
    const models::ModelInfo& model = models::recommended_model();
    if (is_present(*model_downloads_, model.name)) {
        model_downloads_->use_model(model.name);
    } else {
        _start_model_download(model.name, true);
    }
}

void SettingsWindow::_confirm_and_delete_model(const std::string& name) {
    const models::ModelInfo* model = models::find_model(name);
    ModelRow* row = model_row(name);
    if (model == nullptr || row == nullptr) {
        return;
    }
    // The question names the size concerned: the whole model, or for an unfinished download the
    // bytes already there. If the state cannot be read, it stays with the catalogue's size.
    std::uint64_t bytes = model->file_bytes;
    try {
        const ModelState state = model_downloads_->state(*model);
        if (state.kind == ModelState::Kind::partial) {
            bytes = state.partial_bytes;
        }
    } catch (const std::exception&) {
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("モデルの削除"),
                    QStringLiteral("%1（%2）を削除しますか？\nあとでもう一度ダウンロードできます。")
                        .arg(QString::fromStdString(model->display_name), size_text(bytes)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("削除する"));
    box.button(QMessageBox::No)->setText(QStringLiteral("やめる"));
    // Enter alone answers No, so a deletion takes a deliberate choice.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    try {
        model_downloads_->remove(name);
    } catch (const std::exception& e) {
        log_.warning("モデル削除エラー: %s", e.what());
        // The error goes onto the message line of the model's own row and is not kept elsewhere
        // here: the next _refresh_model_rows shows what failure() holds for the model, or hides
        // the line.
        row = model_row(name);
        row->message_label->setText(QString::fromUtf8(e.what()));
        row->message_label->setStyleSheet(message_style(true));
        row->message_label->show();
    }
}

// Brings the widgets in line with a choice made through ModelDownloads: the engine box, the
// model's radio button and the path field, which is read again from the settings. Without this the
// next save would collect the old widget values and undo the choice.
void SettingsWindow::_on_local_engine_chosen(const QString& name) {
    engine_combo->setCurrentIndex(engine_combo->findData(ENGINE_LOCAL));
    if (ModelRow* row = model_row(name.toStdString())) {
        row->choose->setEnabled(true);
        row->choose->setChecked(true);
    }
    local_model_path_input->setText(QString::fromStdString(settings.value(keys::local_model_path)));
    _refresh_model_rows();
}

// An empty field means no file of the user's own and gives no warning. A folder, or a path whose
// lookup fails, counts as missing. The warning does not hold back a save: _collect_engine_settings
// takes the path as it is.
void SettingsWindow::_check_model_file_path() {
    const QString path = local_model_path_input->text().trimmed();
    std::error_code error;
    // toStdString gives UTF-8, which u8path turns into the platform's own path form; a plain
    // string would be read in the local code page on Windows and could miss Japanese names. The
    // error_code form reports a failed lookup without throwing.
    const bool missing = !path.isEmpty() && !std::filesystem::is_regular_file(
                                                std::filesystem::u8path(path.toStdString()), error);
    local_model_path_warning->setText(missing ? QStringLiteral("このファイルが見つかりません。")
                                              : QString());
    local_model_path_warning->setVisible(missing);
}

void SettingsWindow::_choose_model_file() {
#if QT_CONFIG(filedialog)
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("モデルファイルを選択"), local_model_path_input->text(),
        QStringLiteral("whisper.cpp のモデル (*.bin);;すべてのファイル (*)"));
    if (!file.isEmpty()) {
        local_model_path_input->setText(QDir::toNativeSeparators(file));
    }
#endif
}

bool SettingsWindow::engine_name_tells_error(const QString& name) {
    // The engine that stands in when none can be made names itself "エラー (reason)".
    return name.startsWith(QStringLiteral("エラー"));
}

void SettingsWindow::set_stt_engine_name(const QString& name) {
    stt_engine_name = name;
    if (engine_badge == nullptr) {
        return;
    }
    engine_badge->setText(name.isEmpty() ? QStringLiteral("未初期化") : name);
    // The stylesheet colours the badge by its state: green for a working engine, the error
    // colour when the engine cannot recognise anything.
    engine_badge->setProperty(ENGINE_STATE_PROPERTY, engine_name_tells_error(name)
                                                         ? QStringLiteral("error")
                                                         : QStringLiteral("ok"));
    // Qt does not apply property selectors again when a property changes; unpolishing and
    // polishing makes the style work out the badge's look anew. Without it the old colour would
    // stay.
    engine_badge->style()->unpolish(engine_badge);
    engine_badge->style()->polish(engine_badge);
}

}  // namespace mirelo
