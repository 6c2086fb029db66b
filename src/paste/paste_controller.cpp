#include "paste/paste_controller.h"

#include "paste/paste_delays.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <thread>

#include "platform/active_window.h"
#include "platform/platform.h"

namespace mirelo {

namespace {

constexpr int kLoggedCharacters = 50;

// The first `count` characters (code points) of a UTF-8 text.
std::string first_characters(const std::string& text, qsizetype count) {
    const QList<uint> code_points = QString::fromStdString(text).toUcs4();
    const qsizetype kept = std::min(count, code_points.size());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), kept)
        .toStdString();
}

}  // namespace

PasteTiming PasteTiming::real() {
    return {[](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
            [] { return std::chrono::steady_clock::now(); }};
}

PasteController::PasteController(const SettingsSource& settings,
                                 std::shared_ptr<Clipboard> clipboard,
                                 std::shared_ptr<platform::SyntheticInput> input,
                                 PasteTiming timing,
                                 PasteChordChooser::WindowClassNames focused_window)
    : settings(settings),
      clipboard_(clipboard ? std::move(clipboard) : create_qt_clipboard()),
      input_(input ? std::move(input) : platform::create_synthetic_input()),
      timing_(std::move(timing)),
      chooser_(
          settings, focused_window ? std::move(focused_window)
                                   : [] { return platform::focus_target_class_names(0); }) {}

std::chrono::milliseconds PasteController::_delay_setting(const SettingKey<NumberSetting>& key,
                                                          std::chrono::milliseconds floor) const {
    // A hand-edited hour would hold the dictation at "処理中..." and its thread for that long:
    // the stored value counts only within the settings window's range.
    const long long stored = std::clamp<long long>(settings.value(key), PASTE_DELAY_SETTING_MIN_MS,
                                                   PASTE_DELAY_SETTING_MAX_MS);
    return std::max(std::chrono::milliseconds(stored), floor);
}

std::pair<bool, double> PasteController::paste_text(const std::string& text,
                                                    const std::function<void()>& sent) {
    if (text.empty()) {
        log_.warning("貼り付けるテキストが空です");
        return {false, 0.0};
    }
    const auto start = timing_.now();
    {
        std::lock_guard lock(last_text_mutex_);
        last_text = text;
    }
    const platform::PasteChord chord = chooser_.choose();
    clipboard_->set_text(text);
    if (chord == platform::PasteChord::shift_insert) {
        // The xterm family pastes the PRIMARY selection on Shift+Insert.
        clipboard_->set_primary_selection(text);
    }
    log_.info("クリップボードにセット: '%s'", first_characters(text, kLoggedCharacters).c_str());

    timing_.sleep(_delay_setting(keys::paste_delay_before_ms, MIN_DELAY_BEFORE));
    bool success = _do_paste(chord);
    if (!success) {
        log_.warning("貼り付け失敗。1回リトライします。");
        timing_.sleep(RETRY_DELAY);
        success = _do_paste(chord);
    }
    if (success && sent) {
        sent();
    }
    timing_.sleep(_delay_setting(keys::paste_delay_after_ms, MIN_DELAY_AFTER));

    const double elapsed = std::chrono::duration<double, std::milli>(timing_.now() - start).count();
    _log_outcome(success, elapsed, chord);
    return {success, elapsed};
}

void PasteController::_log_outcome(bool success, double elapsed, platform::PasteChord chord) const {
    // Where the chord follows the window (Linux), the lines name it, and the hint names the chord
    // that pastes by hand into that window.
    const bool chord_varies = platform::is_linux();
    const char* chord_name = chord_varies ? platform::paste_chord_name(chord) : "Ctrl+V";
    if (success && chord_varies) {
        log_.info("貼り付け完了: %.0fms (%s)", elapsed, chord_name);
    } else if (success) {
        log_.info("貼り付け完了: %.0fms", elapsed);
    } else {
        log_.warning(
            "自動貼り付け失敗。テキストはクリップボードに残っています。手動で%sで貼り付けできま"
            "す。",
            chord_name);
    }
}

bool PasteController::_do_paste() {
    return _do_paste(chooser_.choose());
}

bool PasteController::_do_paste(platform::PasteChord chord) {
    try {
        input_->send_chord(chord);
        return true;
    } catch (const platform::PasteCommandFailed& e) {
        log_.error("osascript 失敗 (returncode=%d): %s", e.returncode, e.error_output.c_str());
    } catch (const platform::PasteCommandTimedOut& e) {
        log_.error("osascript タイムアウト: %s", e.what());
    } catch (const std::exception& e) {
        log_.error("貼り付けキー送信エラー: %s", e.what());
    }
    return false;
}

std::string PasteController::get_last_text() const {
    std::lock_guard lock(last_text_mutex_);
    return last_text;
}

}  // namespace mirelo
