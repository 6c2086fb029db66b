// The microphone list, the live level test and the hotkey capture of the settings window.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "ui/settings_window/key_text.h"
#include "ui/settings_window/settings_window.h"

namespace mirelo {
namespace {

constexpr int LEVEL_UPDATE_MS = 100;
constexpr int REFRESH_STATUS_MS = 3000;

// Beside its name (the item's data), a device item keeps its PortAudio index as of the listing,
// by which an older numeric `microphone` setting names it.
constexpr int DEVICE_INDEX_ROLE = Qt::UserRole + 1;
// The item of a `microphone` value that names no listed device keeps the value itself (as JSON
// text), so that a save writes it back unchanged.
constexpr int ABSENT_VALUE_ROLE = Qt::UserRole + 2;

// One row of the level table: min_percent is inclusive, and the row applies up to the minimum of
// the row above it.
struct LevelBand {
    int min_percent;
    const char* color;
    const char* status;
};

// Highest band first; the percent is RMS / 300, so 40 % is an RMS of 12000.
const LevelBand LEVEL_BANDS[] = {
    {40, "#4ade80", "良好 — 認識できるレベルです"},
    {10, "#facc15", "やや小さめです。マイクに近づいてください"},
    {1, "#f87171", "音が小さすぎます。マイク設定を確認してください"},
    {0, "#4ade80", "話しかけてください"},
};

// Turns an RMS into a whole percent from 0 to 100. NaN, infinity, zero and negative values give 0,
// and the cap comes before the cast so that a huge value cannot overflow the int. An RMS of 3150
// is 10.5 and gives 10; 36000 gives 100.
int level_percent(double rms) {
    if (!std::isfinite(rms) || rms <= 0) {
        return 0;
    }
    return static_cast<int>(std::min(100.0, std::floor(rms / 300.0)));
}

// The first row whose minimum is reached wins, so the table must stay in descending order: 12
// fails 40 and matches 10. The last row starts at 0 and catches whatever level_percent returns
// below 1; the return after the loop serves negative input only.
const LevelBand& band_of(int percent) {
    for (const auto& band : LEVEL_BANDS) {
        if (percent >= band.min_percent) {
            return band;
        }
    }
    return LEVEL_BANDS[3];
}

// The PortAudio index a numeric `microphone` value holds; nothing for other values and for
// numbers no device index can be.
std::optional<int> device_index_of(const Json& stored) {
    // Unsigned numbers are tested first because is_number_integer is true for them as well, and
    // reading a very large one as int64 could wrap into the valid range.
    if (stored.is_number_unsigned()) {
        const auto value = stored.get<std::uint64_t>();
        return value <= std::uint64_t{INT_MAX} ? std::optional<int>(static_cast<int>(value))
                                               : std::nullopt;
    }
    if (stored.is_number_integer()) {
        const auto value = stored.get<std::int64_t>();
        return value >= INT_MIN && value <= INT_MAX ? std::optional<int>(static_cast<int>(value))
                                                    : std::nullopt;
    }
    return std::nullopt;
}

// The `microphone` value item `index` of the list stands for.
Json microphone_of_item(const QComboBox& combo, int index) {
    if (index < 0 || index >= combo.count()) {
        return Json();
    }
    const QVariant absent = combo.itemData(index, ABSENT_VALUE_ROLE);
    if (absent.isValid()) {
        return Json::parse(absent.toString().toStdString());
    }
    const QVariant data = combo.itemData(index);
    return data.isValid() && !data.isNull() ? Json(data.toString().toStdString()) : Json();
}

// How the item of an absent microphone reads: the name, or the value as the file holds it.
QString absent_microphone_text(const Json& value) {
    const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
    return QStringLiteral("(未接続) ") + QString::fromStdString(shown);
}

}  // namespace

// --- device list --------------------------------------------------------------------------

void SettingsWindow::_load_microphone_devices(std::optional<QString> preferred_name) {
    _list_microphones(preferred_name ? Json(preferred_name->toStdString())
                                     : _selected_microphone());
}

void SettingsWindow::_list_microphones(const Json& keep) {
    mic_combo->blockSignals(true);
    mic_combo->clear();
    mic_combo->addItem(QStringLiteral("Default"), QVariant());
    try {
        for (const MicrophoneChoice& device :
             services_.microphones->get_devices(settings, force_device_reread_)) {
            const QString name = QString::fromStdString(device.name);
            mic_combo->addItem(name, name);
            mic_combo->setItemData(mic_combo->count() - 1, device.index, DEVICE_INDEX_ROLE);
            mic_combo->setItemData(mic_combo->count() - 1, name, Qt::ToolTipRole);
        }
    } catch (const std::exception& e) {
        log_.warning("マイクデバイス取得エラー: %s", e.what());
    }
    mic_combo->blockSignals(false);
    _select_microphone(keep);
}

void SettingsWindow::_show_whole_microphone_names() {
    // The open list takes the width of its widest name itself (WholeEntriesComboBox).
    mic_combo->setToolTip(mic_combo->currentIndex() > 0 ? mic_combo->currentText() : QString());
}

void SettingsWindow::_select_microphone(const Json& value) {
    int index = -1;
    if (value.is_null()) {
        index = 0;
    } else if (value.is_string()) {
        const QString name = QString::fromStdString(value.get<std::string>());
        for (int i = 1; i < mic_combo->count() && index < 0; ++i) {
            if (!mic_combo->itemData(i, ABSENT_VALUE_ROLE).isValid() &&
                mic_combo->itemData(i).toString() == name) {
                index = i;
            }
        }
    } else if (const auto wanted = device_index_of(value)) {
        // The older form, which the device watch may also have written: a PortAudio index. Its
        // device is selected, so a save turns it into that device's name.
        for (int i = 1; i < mic_combo->count() && index < 0; ++i) {
            const QVariant device = mic_combo->itemData(i, DEVICE_INDEX_ROLE);
            if (device.isValid() && device.toInt() == *wanted) {
                index = i;
            }
        }
    }
    if (index < 0) {
        // Unplugged right now, or a value the list cannot show: saving the window must not
        // turn the choice into "Default".
        const QString text = absent_microphone_text(value);
        const QSignalBlocker quiet(mic_combo);
        mic_combo->addItem(text);
        index = mic_combo->count() - 1;
        mic_combo->setItemData(index, QString::fromStdString(value.dump()), ABSENT_VALUE_ROLE);
        mic_combo->setItemData(index, text, Qt::ToolTipRole);
    }
    mic_combo->setCurrentIndex(index);
    _show_whole_microphone_names();
}

Json SettingsWindow::_selected_microphone() const {
    return microphone_of_item(*mic_combo, mic_combo->currentIndex());
}

void SettingsWindow::_refresh_microphone_devices() {
    const bool was_running = _mic_test_running;
    if (was_running) {
        _stop_mic_test();
    }
    force_device_reread_ = true;
    _load_microphone_devices();  // keeps the current choice, absent or not
    force_device_reread_ = false;
    if (was_running) {
        _start_mic_test();
    }
    _set_save_status(QStringLiteral("マイク一覧を更新しました"));
    QTimer::singleShot(REFRESH_STATUS_MS, this, &SettingsWindow::_clear_save_status);
}

void SettingsWindow::_on_mic_selection_changed(int /*index*/) {
    if (!_mic_test_running) {
        return;
    }
    // The stop must come first: it writes its own text to the label and would overwrite the
    // message set below.
    _stop_mic_test();
    mic_test_label->setText(
        QStringLiteral("マイクが変更されました。再度テストを実行してください。"));
}

// --- level test ---------------------------------------------------------------------------

void SettingsWindow::_toggle_mic_test() {
    if (_mic_test_running) {
        _stop_mic_test();
    } else {
        _start_mic_test();
    }
}

void SettingsWindow::_start_mic_test() {
    try {
        _mic_test_capture = services_.microphones->create_capture(settings, _selected_microphone());
        _mic_test_capture->start_recording();
        _mic_test_timer->start(LEVEL_UPDATE_MS);
        _mic_test_running = true;
        mic_test_btn->setText(QStringLiteral("テスト停止"));
        mic_test_label->setText(QStringLiteral("● 録音中… 話しかけてください"));
    } catch (const std::exception& e) {
        log_.warning("マイクテスト開始エラー: %s", e.what());
        _stop_mic_test();
        QMessageBox box(
            QMessageBox::Warning, QStringLiteral("Microphone Test Failed"),
            QStringLiteral("Could not start the microphone test.\n") + QString::fromUtf8(e.what()),
            QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);  // the reason may quote a device name
        box.exec();
    }
}

// Returns the test to its idle state from any point, including a start that failed halfway or no
// test at all. The timer stops first so that no tick reads a capture being closed, and the capture
// is released even when stop_recording reports an error.
void SettingsWindow::_stop_mic_test() {
    _mic_test_timer->stop();
    if (_mic_test_capture) {
        try {
            _mic_test_capture->stop_recording();
        } catch (const std::exception& e) {
            log_.warning("マイクテスト停止エラー: %s", e.what());
        }
    }
    _mic_test_capture.reset();
    _mic_test_running = false;
    // Forgetting the colour makes the first update of the next test set the bar's style again.
    _mic_test_last_color.clear();
    mic_test_btn->setText(QStringLiteral("テスト開始"));
    mic_test_level->setValue(0);
    mic_test_label->setText(QStringLiteral("「テスト開始」を押して話しかけてください"));
}

// Reads the latest RMS and shows it as bar value, colour and advice. An RMS of 3600 gives 12 %,
// the second band. An error is logged and the test goes on.
void SettingsWindow::_update_mic_test_level() {
    if (!_mic_test_capture) {
        return;
    }
    try {
        const int percent = level_percent(_mic_test_capture->get_last_rms());
        const LevelBand& band = band_of(percent);
        mic_test_level->setValue(percent);
        const QString color = QString::fromLatin1(band.color);
        // Setting a style sheet makes Qt restyle the widget, so it happens only when the colour
        // changes: 12 % to 15 % leaves it alone, 15 % to 41 % sets it.
        if (color != _mic_test_last_color) {
            _mic_test_last_color = color;
            mic_test_level->setStyleSheet(level_bar_style(color));
        }
        mic_test_label->setText(QStringLiteral("● 録音中  入力レベル: %1%  %2")
                                    .arg(percent)
                                    .arg(QString::fromUtf8(band.status)));
    } catch (const std::exception& e) {
        log_.warning("マイクテストレベル更新エラー: %s", e.what());
    }
}

// --- hotkey capture -----------------------------------------------------------------------

void SettingsWindow::_start_hotkey_capture() {
    hotkey_capture_btn->setText(QStringLiteral("入力中..."));
    hotkey_capture_btn->setEnabled(false);
    hotkey_label->setText(QStringLiteral("キーを押してください..."));
    hotkey_label->setStyleSheet(hotkey_label_capture_style());

    // Without the hook the window grabs the keyboard itself; event() and keyPressEvent then take
    // the next key and finish the capture.
    if (!services_.capture_through_hook.value_or(false)) {
        _capturing_hotkey = true;
        grabKeyboard();
        return;
    }

    // One press from the global hook. The hook thread only hands the result over; the UI thread
    // stops the hook (its thread cannot join itself) and finishes the capture.
    _stop_hook_capture();
    // Marks the results of this capture. Counting from 0, the stop above makes it 1 and this
    // capture 2; the stop that ends it makes it 3, so a late result marked 2 is dropped.
    const unsigned generation = ++capture_generation_;
    capture_hook_ = services_.create_hook();
    // Shared by all copies of the callback: the first press sets it, and key repeats or further
    // keys return at once.
    auto taken = std::make_shared<std::atomic<bool>>(false);
    QPointer<SettingsWindow> window(this);
    auto on_press = [window, generation, taken](const platform::HookKey& key) {
        if (taken->exchange(true)) {
            return;
        }
        std::optional<std::string> result;
        // Escape leaves the result empty, which _finish_hook_capture reads as keeping the present
        // hotkey.
        if (key.name != "esc") {
            result = key_text::from_hook_key(key);
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            return;
        }
        // The call is queued on the application object, not the window, because the window may be
        // destroyed while the hook thread is here. The QPointer and the generation are examined
        // only once the call runs on the UI thread.
        QMetaObject::invokeMethod(
            app,
            [window, generation, result] {
                if (window && window->capture_generation_ == generation && window->capture_hook_) {
                    window->_finish_hook_capture(result);
                }
            },
            Qt::QueuedConnection);
    };
    // Key releases are ignored. On failure the error text is read before the hook is released, and
    // the label and button return with the hotkey unchanged.
    if (!capture_hook_ || !capture_hook_->start(on_press, [](const platform::HookKey&) {})) {
        log_.warning("ホットキー入力の開始に失敗しました: %s",
                     capture_hook_ ? capture_hook_->last_error().c_str() : "no keyboard hook");
        capture_hook_.reset();
        _restore_hotkey_controls();
    }
}

void SettingsWindow::_finish_hook_capture(std::optional<std::string> key_str) {
    _stop_hook_capture();
    _finish_hotkey_capture(key_str ? QString::fromStdString(*key_str) : _hotkey_value);
}

// Does nothing harmful without a hook, so it can also run before a new capture. Raising the
// generation invalidates a press that was queued before the hook stopped.
void SettingsWindow::_stop_hook_capture() {
    if (capture_hook_) {
        capture_hook_->stop();
        capture_hook_.reset();
    }
    ++capture_generation_;
}

// Both capture paths end here. The key is stored in normalized form first, because the label is
// then drawn from _hotkey_value.
void SettingsWindow::_finish_hotkey_capture(const QString& key_str) {
    _hotkey_value = key_text::normalize(key_str);
    _restore_hotkey_controls();
}

void SettingsWindow::_restore_hotkey_controls() {
    hotkey_label->setText(key_text::display(_hotkey_value));
    hotkey_label->setStyleSheet(hotkey_label_normal_style());
    hotkey_capture_btn->setText(QStringLiteral("変更"));
    hotkey_capture_btn->setEnabled(true);
}

bool SettingsWindow::event(QEvent* event) {
    if (_capturing_hotkey) {
        // While a capture waits, every key is the user's answer to "キーを押してください...":
        // QWidget would otherwise spend Tab and Shift+Tab on moving the focus before
        // keyPressEvent, and a key that forms a shortcut would trigger it instead.
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepting the override tells Qt to deliver the key as an ordinary key press, which
            // the branch below then receives.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QMainWindow::event(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (!_capturing_hotkey) {
        // The window has no frame of the window manager's, so Escape is the keyboard's way out
        // (a control that uses Escape itself, an open list or a cell being edited, keeps it).
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            event->accept();
            return;
        }
        QMainWindow::keyPressEvent(event);
        return;
    }
    _capturing_hotkey = false;
    releaseKeyboard();
    const QString key_str = event->key() == Qt::Key_Escape
                                ? QString()
                                : key_text::from_event(*event, *services_.capture_key_table);
    if (key_str.isEmpty()) {
        _restore_hotkey_controls();
    } else {
        _finish_hotkey_capture(key_str);
    }
    event->accept();
}

}  // namespace mirelo
