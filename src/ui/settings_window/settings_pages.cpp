// The six pages of the settings window, the dictionary table's rows and the Groq key check.
#include <filesystem>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "paste/paste_delays.h"
#include "platform/platform.h"
#include "platform/portable/desktop_wording.h"
#include "ui/desktop/failure_text.h"
#include "ui/settings_window/model_downloads.h"
#include "ui/settings_window/path_label.h"
#include "ui/settings_window/settings_window.h"
#include "ui/settings_window/whole_entries_combo_box.h"

namespace mirelo {
namespace {

// Shared by the button beside the key field and the link on the guide page, so both open the same
// place.
const char* const GROQ_KEYS_PAGE = "https://console.groq.com/keys";

// Gives an empty key field a placeholder in the shape of a key: "gsk_" becomes 24 characters, the
// prefix and twenty x. It is passed only as placeholder text, so it is not returned by the field's
// text().
QString repeated_x(const QString& prefix) {
    return prefix + QString(20, QLatin1Char('x'));
}

QLabel* field_label(const QString& text) {
    return new QLabel(text);
}

// The object name marks a kind of button, not a single one: many buttons share "SecondaryButton",
// so looking one up by this name would not single it out. The button has no parent yet; adding it
// to a card's layout or to a table cell gives it an owner.
QPushButton* button(const QString& text, const char* object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(object_name));
    return b;
}

QCheckBox* toggle(const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QStringLiteral("ToggleSwitch"));
    return box;
}

// A row is nested inside a card's layout, which brings its own spacing, so its margins are zero.
// It is created without a parent, and the caller must hand it to addLayout(), which takes it over.
QHBoxLayout* row_layout() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// The step only affects the arrows and the wheel; a typed value between two steps is accepted as
// long as it is in the range. A value set later from outside the range is clamped by the box, so
// the range is fixed here, before anyone sets a value.
QSpinBox* spin_box(int minimum, int maximum, int step) {
    auto* box = new QSpinBox();
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    return box;
}

}  // namespace

// Returns two things with different uses: the wrapper is the page itself, without a parent until
// the caller places it, and the layout is the one inside the scrolled content, where the caller
// adds its cards. The content follows the width of the view and there is no horizontal scroll bar,
// so anything with a large minimum width would be cut off at the right. The pages built with it
// end with a stretch, which keeps their cards at the top.
std::pair<QWidget*, QVBoxLayout*> SettingsWindow::_create_scroll_page(const QString& title,
                                                                      const QString& subtitle) {
    auto* wrapper = new QWidget();
    auto* wrapper_layout = new QVBoxLayout(wrapper);
    wrapper_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(wrapper);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    wrapper_layout->addWidget(scroll);

    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* title_label = new QLabel(title);
    title_label->setObjectName(QStringLiteral("SectionTitle"));
    layout->addWidget(title_label);
    // The guide page passes no subtitle; skipping the label also saves the spacing an empty one
    // would take.
    if (!subtitle.isEmpty()) {
        auto* subtitle_label = new QLabel(subtitle);
        subtitle_label->setObjectName(QStringLiteral("SectionSubtitle"));
        subtitle_label->setWordWrap(true);
        layout->addWidget(subtitle_label);
    }
    // The content already has its layout here, so the scroll area can follow its size as the
    // caller adds cards later.
    scroll->setWidget(content);
    return {wrapper, layout};
}

// This style and the capture style share padding, border width and font size and differ in their
// colours only, so swapping them does not move the button beside the label. Each is a whole style
// sheet, because setting one replaces the one before.
QString SettingsWindow::hotkey_label_normal_style() {
    return QStringLiteral(
        "padding: 6px 16px; background: rgba(0, 210, 255, 0.15); "
        "border: 1px solid rgba(0, 210, 255, 0.3); border-radius: 8px; color: #00d2ff; "
        "font-size: 14px; font-weight: 600;");
}

QString SettingsWindow::hotkey_label_capture_style() {
    return QStringLiteral(
        "padding: 6px 16px; background: rgba(255, 204, 0, 0.2); "
        "border: 1px solid rgba(255, 204, 0, 0.5); border-radius: 8px; color: #ffcc00; "
        "font-size: 14px; font-weight: 600;");
}

// Only the moving part takes the given colour; the frame and background stay the same. The chunk's
// radius is one pixel less than the bar's, the width of the border, so its corners fit inside.
QString SettingsWindow::level_bar_style(const QString& chunk_color) {
    return QStringLiteral(
               "QProgressBar { background: rgba(255,255,255,0.08); "
               "border: 1px solid rgba(255,255,255,0.15); border-radius: 4px; }"
               "QProgressBar::chunk { background-color: %1; border-radius: 3px; }")
        .arg(chunk_color);
}

// --- General ------------------------------------------------------------------------------

QWidget* SettingsWindow::_create_general_page() {
    auto [page, layout] = _create_scroll_page(QStringLiteral("一般設定"),
                                              QStringLiteral("アプリの基本動作を設定します。"));

    auto [hotkey_card, hotkey_layout] = _create_card(
        QStringLiteral("ホットキー"), QStringLiteral("録音の開始と終了に使うキーを設定します。"));
    auto* hotkey_row = row_layout();
    hotkey_row->addWidget(field_label(QStringLiteral("キー:")));
    hotkey_label = new QLabel();
    hotkey_label->setStyleSheet(hotkey_label_normal_style());
    hotkey_row->addWidget(hotkey_label, 1);
    hotkey_capture_btn = button(QStringLiteral("変更"), "SecondaryButton");
    hotkey_capture_btn->setFixedWidth(80);
    connect(hotkey_capture_btn, &QPushButton::clicked, this,
            &SettingsWindow::_start_hotkey_capture);
    hotkey_row->addWidget(hotkey_capture_btn);
    hotkey_layout->addLayout(hotkey_row);
    // Starts empty and hidden, so it takes no room in the card until a note is set and the label
    // is shown.
    desktop_hotkey_note_label = new QLabel();
    desktop_hotkey_note_label->setObjectName(QStringLiteral("DesktopHotkeyNote"));
    desktop_hotkey_note_label->setWordWrap(true);
    desktop_hotkey_note_label->hide();
    hotkey_layout->addWidget(desktop_hotkey_note_label);
    layout->addWidget(hotkey_card);

    auto [mode_card, mode_layout] = _create_card(
        QStringLiteral("録音方式"), QStringLiteral("録音の開始・終了方式を選択します。"));
    auto* mode_row = row_layout();
    mode_row->addWidget(field_label(QStringLiteral("方式:")));
    recording_mode_combo = new QComboBox();
    // The entries carry no data of their own, so a choice can be told only by its index or its
    // text. Whatever maps this box to the setting depends on that, and changing the order here
    // would change what a given index means: 0 is holding the key, 1 is pressing it twice.
    recording_mode_combo->addItem(QStringLiteral("押している間だけ録音（推奨）"));
    recording_mode_combo->addItem(QStringLiteral("1回押して開始 / もう1回押して終了"));
    mode_row->addWidget(recording_mode_combo, 1);
    mode_layout->addLayout(mode_row);
    layout->addWidget(mode_card);

    auto [feedback_card, feedback_layout] =
        _create_card(QStringLiteral("音声フィードバック"),
                     QStringLiteral("録音開始・終了時の通知音を設定します。"));
    audio_check = toggle(QStringLiteral("録音の開始/終了時に通知音を鳴らす"));
    feedback_layout->addWidget(audio_check);
    layout->addWidget(feedback_card);

    layout->addStretch();
    return page;
}

// --- API keys and recognition -------------------------------------------------------------

QWidget* SettingsWindow::_create_stt_page() {
    auto [page, layout] =
        _create_scroll_page(QStringLiteral("APIキー / STT設定"),
                            QStringLiteral("利用する音声認識サービスと API キーを設定します。"));
    _create_offline_card(layout);
    _create_engine_card(layout);
    _create_local_models_card(layout);

    auto [groq_card, groq_layout] =
        _create_card(QStringLiteral("Groq APIキー（推奨・無料）"),
                     QStringLiteral("高速かつ無料枠多。買い切り後の追加費用なし。"));
    auto* groq_key_row = row_layout();
    groq_key_row->addWidget(field_label(QStringLiteral("APIキー:")));
    groq_key_input = new QLineEdit();
    // Hides the key on the screen only; text() still returns it in clear, which the connection
    // test relies on.
    groq_key_input->setEchoMode(QLineEdit::Password);
    groq_key_input->setPlaceholderText(repeated_x(QStringLiteral("gsk_")));
    groq_key_row->addWidget(groq_key_input, 1);
    groq_layout->addLayout(groq_key_row);

    auto* groq_button_row = row_layout();
    groq_open_btn = button(QStringLiteral("取得ページを開く"), "SecondaryButton");
    connect(groq_open_btn, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(GROQ_KEYS_PAGE))); });
    groq_button_row->addWidget(groq_open_btn);
    groq_test_btn = button(QStringLiteral("接続確認"), "SecondaryButton");
    connect(groq_test_btn, &QPushButton::clicked, this, &SettingsWindow::_test_groq_connection);
    groq_button_row->addWidget(groq_test_btn);
    groq_button_row->addStretch(1);
    groq_layout->addLayout(groq_button_row);
    // Empty until the first test. The functions that report the test replace its whole style sheet
    // to change the colour, which is why each of them repeats the font size given here.
    groq_test_label = new QLabel();
    groq_test_label->setStyleSheet(QStringLiteral("font-size: 12px;"));
    // The outcome has a line of the card's width of its own, under the buttons: a failure with
    // its reason wraps there whatever font draws its mark, instead of squeezing beside them.
    groq_test_label->setWordWrap(true);
    groq_test_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    groq_layout->addWidget(groq_test_label);
    layout->addWidget(groq_card);

    auto [openai_card, openai_layout] =
        _create_card(QStringLiteral("OpenAI APIキー"),
                     QStringLiteral("従量課金制。通常はGroqの使用を推奨します。"));
    auto* openai_row = row_layout();
    openai_row->addWidget(field_label(QStringLiteral("APIキー:")));
    openai_key_input = new QLineEdit();
    openai_key_input->setEchoMode(QLineEdit::Password);
    openai_key_input->setPlaceholderText(repeated_x(QStringLiteral("sk-")));
    openai_row->addWidget(openai_key_input, 1);
    openai_layout->addLayout(openai_row);
    layout->addWidget(openai_card);

    auto [lang_card, lang_layout] = _create_card(QStringLiteral("言語設定"));
    auto* lang_row = row_layout();
    lang_row->addWidget(field_label(QStringLiteral("言語:")));
    lang_combo = new QComboBox();
    // As with the recording modes, the entries have no data attached: index 0 is Japanese, 1 is
    // English and 2 is automatic detection.
    lang_combo->addItem(QStringLiteral("ja（日本語）"));
    lang_combo->addItem(QStringLiteral("en（英語）"));
    lang_combo->addItem(QStringLiteral("auto（自動判定）"));
    lang_row->addWidget(lang_combo, 1);
    lang_layout->addLayout(lang_row);
    layout->addWidget(lang_card);

    layout->addStretch();
    return page;
}

// --- Dictionary ---------------------------------------------------------------------------

QWidget* SettingsWindow::_create_text_page() {
    auto [page, layout] = _create_scroll_page(
        QStringLiteral("単語登録"),
        QStringLiteral("よく使う読みと正しい表記を登録すると、認識結果が安定します。"));

    auto [card, card_layout] =
        _create_card(QStringLiteral("登録済み単語"),
                     QStringLiteral("音声での読み方と、正しい表記を登録します。テキスト整形のON/"
                                    "OFFに関わらず反映されます。"));
    // Columns 0 and 1 hold text items, the reading and the written form. Column 2 holds no item
    // but a delete button as a cell widget, so its header is empty and item(row, 2) finds nothing.
    dict_table = new QTableWidget(0, 3);
    dict_table->setHorizontalHeaderLabels(
        {QStringLiteral("読み"), QStringLiteral("正しい表記"), QString()});
    dict_table->verticalHeader()->setVisible(false);
    dict_table->setAlternatingRowColors(true);
    dict_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The two text columns share the width that is left once the third has taken what its button
    // needs.
    dict_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    dict_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    dict_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    dict_table->setMinimumHeight(220);
    // The table grows with its rows and the page does the scrolling: a table scrolling inside
    // the scrolling page hid new rows below the fold.
    dict_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dict_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    card_layout->addWidget(dict_table);

    _dict_empty_label = new QLabel(QStringLiteral("まだ単語が登録されていません"));
    _dict_empty_label->setObjectName(QStringLiteral("CardDescription"));
    _dict_empty_label->setAlignment(Qt::AlignCenter);
    _dict_empty_label->setWordWrap(true);
    card_layout->addWidget(_dict_empty_label);

    dict_add_btn = button(QStringLiteral("＋ 単語を追加"), "PrimaryButton");
    dict_add_btn->setFixedHeight(36);
    connect(dict_add_btn, &QPushButton::clicked, this, &SettingsWindow::_on_add_dict_row);
    card_layout->addWidget(dict_add_btn);
    layout->addWidget(card);

    // Connected only now that both the table and the label exist. Removing a row changes no item
    // and so does not arrive here, which is why the delete slot calls the update itself.
    connect(dict_table, &QTableWidget::itemChanged, this,
            &SettingsWindow::_update_dict_empty_state);
    // Sets the first look by hand: with no rows yet, the label shows and the table is hidden.
    _update_dict_empty_state();

    auto* note = new QLabel(QStringLiteral("保存後、次の録音から反映されます。"));
    note->setObjectName(QStringLiteral("CardDescription"));
    layout->addWidget(note);
    layout->addStretch();
    // Finds the scroll area that _create_scroll_page() put into the wrapper, since only the
    // wrapper and the layout were returned. The table is not matched by mistake: it is an abstract
    // scroll area but not a QScrollArea. _show_new_dictionary_row() needs the pointer to scroll
    // the page.
    _dict_scroll = page->findChild<QScrollArea*>();
    return page;
}

// Appends one row at the end and hands its items and its button to the table, which owns them from
// then on. The texts go in as given: empty ones and a reading that is already listed are accepted
// here. It does not refresh the empty state itself, so a caller that needs the table shown at once
// does that after adding, as _on_add_dict_row() does.
void SettingsWindow::_add_dictionary_row(const QString& reading, const QString& surface) {
    const int row = dict_table->rowCount();
    dict_table->insertRow(row);
    dict_table->setItem(row, 0, new QTableWidgetItem(reading));
    dict_table->setItem(row, 1, new QTableWidgetItem(surface));
    auto* delete_btn = button(QStringLiteral("削除"), "DangerButton");
    delete_btn->setFixedHeight(28);
    // Tells these buttons apart from others with the same object name, such as the reset button on
    // the about page.
    delete_btn->setProperty("dict_row_delete", true);
    // The slot is given no row number, because numbers go stale: after row 1 of rows 0 to 2 is
    // deleted, the former row 2 is row 1, and a number remembered at creation would point past the
    // end. The slot finds the current row from the button instead.
    connect(delete_btn, &QPushButton::clicked, this,
            &SettingsWindow::_delete_dictionary_row_by_sender);
    dict_table->setCellWidget(row, 2, delete_btn);
    dict_table->setRowHeight(row, 36);
}

// The order matters. The row has to exist before the empty state is refreshed, since for the very
// first row that is what makes the table visible, and a hidden table has no useful position to
// scroll to. With four rows before the click, the new one is row 4, the last of five.
void SettingsWindow::_on_add_dict_row() {
    _add_dictionary_row();
    _update_dict_empty_state();
    _show_new_dictionary_row(dict_table->rowCount() - 1);
}

void SettingsWindow::_show_new_dictionary_row(int row) {
    // A row added below the fold looked as if the button did nothing: the page scrolls to it and
    // its reading cell opens for typing.
    if (_dict_scroll != nullptr && _dict_scroll->widget() != nullptr) {
        QWidget* content = _dict_scroll->widget();
        // The table has just grown, but its layout would normally be redone only when control
        // returns to the event loop. Activating it now brings the geometry up to date, so the
        // positions read below are those with the new row in place.
        if (content->layout() != nullptr) {
            content->layout()->activate();
        }
        const int header = dict_table->horizontalHeader()->height();
        // The row's position counts from below the header, while mapTo() expects a point in the
        // table, so the header's height is added. With a header of 30 and rows of 36, row 3 starts
        // at 30 + 3 * 36 = 138 within the table, which is then carried over to the page's content.
        const QPoint top =
            dict_table->mapTo(content, QPoint(0, header + dict_table->rowViewportPosition(row)));
        // Room for the add button and a little space under the row, so the button stays in view
        // and can be clicked again for the next word.
        const int bottom_margin = dict_add_btn->height() + 24;
        // Asks for the middle of the row with a margin around it. With a row and a button of 36
        // each, the point is 18 below the row's top and the margin is 18 + 60 = 78, so the view
        // reaches 60 beyond the row's lower edge. The same margin applies above.
        _dict_scroll->ensureVisible(top.x(), top.y() + dict_table->rowHeight(row) / 2, 0,
                                    dict_table->rowHeight(row) / 2 + bottom_margin);
    }
    QTableWidgetItem* reading = dict_table->item(row, 0);
    if (reading != nullptr) {
        // Done after the scrolling, so the editor opens where the row has come to rest. Making the
        // cell current first also moves the selection away from the row used before.
        dict_table->setCurrentItem(reading);
        dict_table->editItem(reading);
    }
}

// Works only as a slot of a row's delete button, because sender() tells which button was clicked.
// The row is found by comparing that pointer with the button in column 2 of each row, so it is
// right however many rows were added or removed since.
void SettingsWindow::_delete_dictionary_row_by_sender() {
    const QObject* clicked = sender();
    for (int row = 0; row < dict_table->rowCount(); ++row) {
        if (dict_table->cellWidget(row, 2) == clicked) {
            dict_table->removeRow(row);
            // A button sits in one row only, and after the removal the numbers of the following
            // rows have shifted, so the search ends here.
            break;
        }
    }
    _update_dict_empty_state();
}

void SettingsWindow::_update_dict_empty_state() {
    // Nothing to switch before the dictionary page has made its label.
    if (_dict_empty_label == nullptr) {
        return;
    }
    const bool empty = dict_table->rowCount() == 0;
    // Exactly one of the two is shown: the table when it has rows, otherwise the label in its
    // place.
    _dict_empty_label->setVisible(empty);
    dict_table->setVisible(!empty);
}

// --- Advanced -----------------------------------------------------------------------------

QWidget* SettingsWindow::_create_advanced_page() {
    auto [page, layout] = _create_scroll_page(QStringLiteral("高度な設定"),
                                              QStringLiteral("通常は変更不要の詳細設定です。"));

    auto [mic_card, mic_layout] = _create_card(
        QStringLiteral("マイクデバイス"), QStringLiteral("録音に使用するマイクを選択します。"));
    auto* device_row = row_layout();
    device_row->addWidget(field_label(QStringLiteral("デバイス:")));
    mic_combo = new WholeEntriesComboBox();
    // A device name of forty characters and more would otherwise widen the page beyond the
    // window (which scrolls only vertically) and push "更新" out of sight; the whole name shows
    // as the tooltip and in the open list.
    mic_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    mic_combo->setMinimumContentsLength(MIC_COMBO_MIN_CHARS);
    // Connected before the devices are loaded, unlike the selection handler further down, so the
    // names are also brought up to date for the entry that filling the list selects.
    connect(mic_combo, &QComboBox::currentIndexChanged, this,
            [this] { _show_whole_microphone_names(); });
    device_row->addWidget(mic_combo, 1);
    mic_refresh_btn = button(QStringLiteral("更新"), "SecondaryButton");
    connect(mic_refresh_btn, &QPushButton::clicked, this,
            &SettingsWindow::_refresh_microphone_devices);
    device_row->addWidget(mic_refresh_btn);
    mic_layout->addLayout(device_row);

    auto* test_row = row_layout();
    mic_test_btn = button(QStringLiteral("テスト開始"), "SecondaryButton");
    mic_test_btn->setFixedWidth(100);
    connect(mic_test_btn, &QPushButton::clicked, this, &SettingsWindow::_toggle_mic_test);
    test_row->addWidget(mic_test_btn);
    mic_test_level = new QProgressBar();
    // A progress bar ignores a value outside its range, so a level has to be scaled to 0 to 100
    // before it is set here.
    mic_test_level->setRange(0, 100);
    mic_test_level->setValue(0);
    mic_test_level->setTextVisible(false);
    mic_test_level->setFixedHeight(24);
    mic_test_level->setStyleSheet(level_bar_style(QStringLiteral("#4ade80")));
    test_row->addWidget(mic_test_level, 1);
    mic_layout->addLayout(test_row);

    mic_test_label = new QLabel(QStringLiteral("「テスト開始」を押して話しかけてください"));
    mic_test_label->setObjectName(QStringLiteral("SectionSubtitle"));
    mic_layout->addWidget(mic_test_label);
    layout->addWidget(mic_card);

    // The list is filled before the selection handler is connected. The other way round, the entry
    // selected while filling would reach _on_mic_selection_changed() as if the user had picked a
    // microphone. Keep this order when moving either of them.
    _load_microphone_devices();
    connect(mic_combo, &QComboBox::currentIndexChanged, this,
            &SettingsWindow::_on_mic_selection_changed);

    auto [paste_card, paste_layout] =
        _create_card(QStringLiteral("貼り付けタイミング"),
                     QStringLiteral("貼り付け前後の待機時間を調整します。"));
    // Describes one row of the card, so that the loop below can build all of them alike. Both
    // paste delays take their limits from the shared constants, which keeps the boxes in step with
    // the paste code; the shortest recording has its own range of 100 to 2000 ms, where the arrows
    // go from 100 to 150, 200 and so on.
    struct SpinRow {
        QString label;
        // The address of the window's own pointer, not a box: the loop creates the box and stores
        // it through this, so the member is usable only after the loop.
        QSpinBox** member;
        int minimum, maximum, step;
    };
    const SpinRow spin_rows[] = {
        {QStringLiteral("貼り付け前 (ms):"), &delay_before, PASTE_DELAY_SETTING_MIN_MS,
         PASTE_DELAY_SETTING_MAX_MS, 10},
        {QStringLiteral("貼り付け後 (ms):"), &delay_after, PASTE_DELAY_SETTING_MIN_MS,
         PASTE_DELAY_SETTING_MAX_MS, 10},
        {QStringLiteral("最小録音時間 (ms):"), &min_recording, 100, 2000, 50},
    };
    for (const auto& spin_row : spin_rows) {
        auto* row = row_layout();
        row->addWidget(field_label(spin_row.label));
        *spin_row.member = spin_box(spin_row.minimum, spin_row.maximum, spin_row.step);
        row->addWidget(*spin_row.member, 1);
        paste_layout->addLayout(row);
    }
    layout->addWidget(paste_card);

    auto [text_card, text_layout] = _create_card(
        QStringLiteral("テキスト整形"), QStringLiteral("文字起こし後の整形処理を設定します。"));
    // Three separate boxes: nothing connected in this function ties the filler and punctuation
    // boxes to the first one.
    text_processing_check = toggle(QStringLiteral("テキスト整形を有効にする"));
    filler_check = toggle(QStringLiteral("フィラー（えーと・あのー等）を除去する"));
    punctuation_check = toggle(QStringLiteral("句読点を補正する"));
    text_layout->addWidget(text_processing_check);
    text_layout->addWidget(filler_check);
    text_layout->addWidget(punctuation_check);
    layout->addWidget(text_card);

    // The texts about starting with the desktop come from the platform's wording, not from
    // literals here, because they depend on the desktop the program runs on.
    const platform::DesktopWording& wording = platform::desktop_wording();
    auto [startup_card, startup_layout] = _create_card(
        QStringLiteral("起動設定"), QString::fromStdString(wording.startup_description));
    startup_check = toggle(QString::fromStdString(wording.startup_check));
    startup_layout->addWidget(startup_check);
    layout->addWidget(startup_card);

    _create_history_card(layout);

    layout->addStretch();
    return page;
}

// Appends the history card to the layout it is given, so its place on the page is decided by where
// the caller calls it: after the startup card and before the final stretch.
void SettingsWindow::_create_history_card(QVBoxLayout* page_layout) {
    auto [card, card_layout] =
        _create_card(QStringLiteral("履歴"),
                     QStringLiteral("音声入力の記録と、送信に失敗した録音を保存します。API "
                                    "キーは保存されません。"));
    history_check = toggle(QStringLiteral("履歴を保存する"));
    keep_audio_check = toggle(QStringLiteral("貼り付け後も録音を残す"));
    card_layout->addWidget(history_check);
    card_layout->addWidget(keep_audio_check);
    auto* row = row_layout();
    row->addWidget(field_label(QStringLiteral("保存する件数:")));
    // From 10 to 1000 entries, so this box cannot ask for a history of zero; keeping none is what
    // the first checkbox is for.
    history_max_entries = spin_box(10, 1000, 10);
    row->addWidget(history_max_entries, 1);
    card_layout->addLayout(row);
    page_layout->addWidget(card);
}

// --- Guide --------------------------------------------------------------------------------

QWidget* SettingsWindow::_create_guide_page() {
    auto [page, layout] = _create_scroll_page(QStringLiteral("はじめに"));

    auto [key_card, key_layout] = _create_card(
        QStringLiteral("1. APIキーを設定する"),
        QStringLiteral("「APIキー / STT」ページで Groq か OpenAI の API キーを入力します。"));
    guide_link_label =
        new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: #00d2ff; text-decoration: none;\">"
                                  "Groq の API キーを取得 →</a>")
                       .arg(QString::fromLatin1(GROQ_KEYS_PAGE)));
    guide_link_label->setTextFormat(Qt::RichText);
    // Makes the label open the link by itself in the browser. Without it a click would only emit a
    // signal, and nothing is connected to that signal here.
    guide_link_label->setOpenExternalLinks(true);
    key_layout->addWidget(guide_link_label);
    layout->addWidget(key_card);

    auto [words_card, words_layout] = _create_card(
        QStringLiteral("1.5. よく使う単語を登録する（任意）"),
        QStringLiteral("専門用語や固有名詞を登録すると、音声認識の精度が上がります。"));
    auto* words_row = row_layout();
    auto* example = new QLabel(QStringLiteral("例: じょうざい → 錠剤、しーてぃー → CT"));
    example->setObjectName(QStringLiteral("CardDescription"));
    words_row->addWidget(example, 1);
    guide_dict_btn = button(QStringLiteral("単語を登録する"), "SecondaryButton");
    // The number is the position of the dictionary page among the window's pages and must follow
    // it if the pages are put in another order.
    connect(guide_dict_btn, &QPushButton::clicked, this, [this] { _switch_page(2); });
    words_row->addWidget(guide_dict_btn);
    words_layout->addLayout(words_row);
    layout->addWidget(words_card);

    auto [record_card, record_layout] = _create_card(QStringLiteral("2. 音声を録音する"));
    auto* record_text = new QLabel(
        QStringLiteral("文字を入力したい場所をクリックし、設定したホットキーを押しながら話し、"
                       "話し終えたらキーを離します。"));
    record_text->setWordWrap(true);
    record_text->setStyleSheet(
        QStringLiteral("line-height: 1.6; font-size: 13px; color: rgba(255,255,255,0.8);"));
    record_layout->addWidget(record_text);
    layout->addWidget(record_card);

    auto [paste_card, paste_layout] = _create_card(QStringLiteral("3. 自動で貼り付け"));
    auto* paste_text = new QLabel(QStringLiteral(
        "文字起こしが完了すると、認識結果がアクティブな画面に自動で貼り付けられます。"));
    paste_text->setWordWrap(true);
    paste_text->setStyleSheet(QStringLiteral("font-size: 13px; color: rgba(255,255,255,0.8);"));
    paste_layout->addWidget(paste_text);
    layout->addWidget(paste_card);

    layout->addStretch();
    return page;
}

// --- About --------------------------------------------------------------------------------

QWidget* SettingsWindow::_create_about_page() {
    // It scrolls like the other pages: the places of the files make it taller than the window.
    auto* page = new QWidget();
    // Builds the same scrolling frame as _create_scroll_page(), with the same margins and spacing,
    // but by hand: that helper would put its plain title at the top, where this page has a large
    // centred name.
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_layout->addWidget(scroll);
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    scroll->setWidget(content);

    auto* name = new QLabel(QStringLiteral("Mirelo"));
    name->setObjectName(QStringLiteral("SectionTitle"));
    name->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 800;"));
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    // The build's version, the one `mirelo --version` prints and the package carries.
    version_label = new QLabel(QStringLiteral("v" MIRELO_VERSION));
    version_label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.5); font-size: 14px;"));
    version_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(version_label);

    auto* tagline = new QLabel(QStringLiteral("デスクトップ音声入力アプリケーション"));
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,0.6); font-size: 13px; line-height: 1.5;"));
    layout->addWidget(tagline);
    layout->addSpacing(20);

    auto [engine_card, engine_layout] = _create_card(QStringLiteral("現在のSTTエンジン"));
    engine_badge = new QLabel();
    engine_badge->setObjectName(QStringLiteral("StatusBadge"));
    // Hands the window's current engine name to its own setter again, now that there is a badge to
    // show it. It has to come after the badge is created; a name set before this page was built
    // would otherwise not appear on it.
    set_stt_engine_name(stt_engine_name);
    engine_layout->addWidget(engine_badge);
    layout->addWidget(engine_card);

    _create_places_card(layout);

    auto [reset_card, reset_layout] = _create_card(
        QStringLiteral("設定リセット"), QStringLiteral("すべての設定を初期値に戻します。"));
    reset_btn = button(QStringLiteral("設定をリセット"), "DangerButton");
    connect(reset_btn, &QPushButton::clicked, this, &SettingsWindow::_confirm_and_reset_settings);
    reset_layout->addWidget(reset_btn);
    layout->addWidget(reset_card);

    layout->addStretch();
    return page;
}

// Works in three passes over place_rows: collect the paths, build the widgets of each row, then
// connect the buttons. A row keeps the path it shows apart from the folder its button opens. For
// the settings, the log and the history the first is a file and the second the folder around it;
// for the models both are the same folder.
void SettingsWindow::_create_places_card(QVBoxLayout* page_layout) {
    auto [card, card_layout] = _create_card(QStringLiteral("保存場所"));
    const std::filesystem::path dir = settings.settings_dir();
    // Assigning the list replaces any rows from before. Their label and button pointers are filled
    // in by the loop that builds the widgets.
    place_rows = {
        {QStringLiteral("設定ファイル"), settings.settings_file(), dir},
        // The log and the history live beside the settings file.
        {QStringLiteral("ログ"), dir / "velquin.log", dir},
        {QStringLiteral("履歴"), dir / "history.jsonl", dir},
    };
    // directory() throws when the user's data folder is unknown. That must not cost the user the
    // whole page, so the exception ends here and the other three rows are shown as usual.
    try {
        const std::filesystem::path models = model_downloads_->directory();
        place_rows.push_back({QStringLiteral("モデル"), models, models});
    } catch (const std::exception& e) {
        // Named as the Local engine's card names it; the row then has no folder to open.
        place_rows.push_back({QStringLiteral("モデル"), {}, {}});
        log_.warning("%s", e.what());
    }
    for (PlaceRow& row : place_rows) {
        auto* line = new QHBoxLayout();
        auto* title = new QLabel(row.title, card);
        title->setMinimumWidth(90);
        line->addWidget(title);
        // An empty path becomes the word for unknown. Any other goes through UTF-16, so that a
        // folder with Japanese characters in its name does not depend on the system's 8-bit
        // encoding, and is shown with the separators usual on the platform.
        row.path_label = new PathLabel(
            row.shown.empty()
                ? QStringLiteral("(不明)")
                : QDir::toNativeSeparators(QString::fromStdU16String(row.shown.u16string())),
            card);
        row.path_label->setObjectName(QStringLiteral("CardDescription"));
        line->addWidget(row.path_label, 1);
        row.open_btn = button(QStringLiteral("フォルダを開く"), "SecondaryButton");
        // An empty folder means there is nothing to open, as in the models row after a failure
        // above, so that button is visible but cannot be clicked.
        row.open_btn->setEnabled(!row.folder.empty());
        line->addWidget(row.open_btn);
        card_layout->addLayout(line);
    }
    // The buttons remember an index and look the row up when clicked. A captured reference would
    // dangle if the list were ever assigned again or grew. The index is the distance from the
    // start of the vector: the history row, third in the list, gets 2.
    for (const PlaceRow& row : place_rows) {
        const std::size_t index = static_cast<std::size_t>(&row - place_rows.data());
        connect(row.open_btn, &QPushButton::clicked, this,
                [this, index] { _open_place_folder(place_rows.at(index)); });
    }
    place_status_label = new QLabel(card);
    // The message contains a path, and a folder name may hold characters that look like markup; as
    // plain text they appear as they are.
    place_status_label->setTextFormat(Qt::PlainText);
    place_status_label->setWordWrap(true);
    place_status_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #f87171;"));
    place_status_label->hide();
    card_layout->addWidget(place_status_label);
    page_layout->addWidget(card);
}

// Uses the opener from the window's services when one is set, otherwise the desktop's own. Either
// way a failure is told on the card with the path, so the user can go there by hand, and is also
// logged. With the desktop's opener, true means that the request was handed over, not that a
// window has appeared.
void SettingsWindow::_open_place_folder(const PlaceRow& row) {
    const QString folder = QString::fromStdU16String(row.folder.u16string());
    const bool opened = services_.open_folder
                            ? services_.open_folder(row.folder)
                            : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    if (opened) {
        // A success takes away the message of an earlier failure, which may have been about
        // another row.
        place_status_label->hide();
        return;
    }
    log_.warning("Cannot open the folder %s", row.folder.string().c_str());
    place_status_label->setText(QStringLiteral("フォルダを開けませんでした: ") +
                                QDir::toNativeSeparators(folder));
    place_status_label->show();
}

// --- Groq connection test -----------------------------------------------------------------

void SettingsWindow::_test_groq_connection() {
    // Tests what is in the field now, saved or not. Trimming drops the spaces or the line break
    // that often come along when a key is copied from a web page. A field of blanks only counts as
    // empty and is answered at once, without a thread or a request.
    const QString key = groq_key_input->text().trimmed();
    if (key.isEmpty()) {
        groq_test_label->setText(QStringLiteral("❌ APIキーを入力してください"));
        groq_test_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #f87171;"));
        return;
    }
    // One test at a time: the button stays disabled until _on_groq_test_done() enables it again.
    // The worker therefore has to report failures as well as success, or the button would stay
    // disabled.
    groq_test_btn->setEnabled(false);
    groq_test_label->setText(QStringLiteral("確認中..."));
    groq_test_label->setStyleSheet(
        QStringLiteral("font-size: 12px; color: rgba(255,255,255,0.6);"));

    // The worker touches no widget. Its result travels through the application object, which
    // outlives every window, and is dropped there when this window is gone.
    QPointer<SettingsWindow> window(this);
    // The check and the key are copied into the thread, so it needs nothing of the window, which
    // may be closed while the request is still waiting. Being detached, the thread does not make
    // closing the window wait for the network either.
    std::thread([check = services_.groq_check, key = key.toStdString(), window] {
        bool ok = true;
        std::string error;
        // The check reports failure by throwing; returning normally means the key was accepted. An
        // exception that left the thread's function would end the whole program, hence the second
        // handler for types not derived from std::exception.
        try {
            check(key);
        } catch (const std::exception& e) {
            ok = false;
            error = e.what();
        } catch (...) {
            ok = false;
            error = "unknown error";
        }
        // There is no application object any more when the program is ending; then nobody is left
        // to tell, and the result is dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            return;
        }
        // Queues the lambda for the thread the application object lives in, the GUI thread.
        // Windows are destroyed on that same thread, so the window cannot vanish between the test
        // of the pointer and the signal.
        QMetaObject::invokeMethod(
            app,
            [window, ok, error] {
                if (window) {
                    Q_EMIT window->groq_test_result(ok, QString::fromStdString(error));
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

// Runs on the GUI thread with the worker's result. The button is enabled first, for both outcomes,
// so a user can correct the key and try again. `err` matters only on failure: the label shows it
// with advice added, while the log keeps the bare reason.
void SettingsWindow::_on_groq_test_done(bool ok, const QString& err) {
    groq_test_btn->setEnabled(true);
    if (ok) {
        groq_test_label->setText(QStringLiteral("✓ 接続OK！"));
        groq_test_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #4ade80;"));
    } else {
        // What to do first, then the service's own reason, so a refused key reads as such.
        groq_test_label->setText(QStringLiteral("❌ 接続失敗: ") + failure_text::with_advice(err));
        groq_test_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #f87171;"));
        log_.warning("Groq connection test failed: %s", err.toStdString().c_str());
    }
}

}  // namespace mirelo
