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
    // Cutting by code point keeps a character whole: 60 kana take 180 bytes in UTF-8, and the
    // first 50 are kept as 150 bytes, where a cut at byte 50 would split the 17th.
    const QList<uint> code_points = QString::fromStdString(text).toUcs4();
    const qsizetype kept = std::min(count, code_points.size());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), kept)
        .toStdString();
}

}  // namespace

PasteTiming PasteTiming::real() {
    // The steady clock does not jump when the system time is set, so the elapsed time stays right.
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
                                   : [] { return platform::focus_target_class_names(0); }),
      no_keys_reason_(input_->unavailable_reason()) {
    if (!no_keys_reason_.empty()) {
        log_.warning(
            "No paste keystroke on this desktop (%s): each dictation is left on the "
            "clipboard for a manual paste",
            no_keys_reason_.c_str());
    }
}

std::chrono::milliseconds PasteController::_delay_setting(const SettingKey<NumberSetting>& key,
                                                          std::chrono::milliseconds floor) const {
    // A hand-edited hour would hold the dictation at "処理中..." and its thread for that long:
    // the stored value counts only within the settings window's range.
    const long long stored = std::clamp<long long>(settings.value(key), PASTE_DELAY_SETTING_MIN_MS,
                                                   PASTE_DELAY_SETTING_MAX_MS);
    // The floor is applied after the clamp and so has the last word. With a range of 0 to 1000 and
    // a floor of 50, a stored 20 becomes 50 and a stored 5000 becomes 1000.
    return std::max(std::chrono::milliseconds(stored), floor);
}

std::pair<bool, double> PasteController::paste_text(const std::string& text,
                                                    const std::function<void()>& before_paste,
                                                    const std::function<void()>& sent) {
    if (text.empty()) {
        log_.warning("貼り付けるテキストが空です");
        return {false, 0.0};
    }
    const PasteQueue::Turn turn = queue_.wait_for_turn();
    if (before_paste) {
        before_paste();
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
    if (!no_keys_reason_.empty()) {
        // No key can be sent here (said once at start): no attempt, no retry, no failure.
        log_.info("Text left on the clipboard for a manual paste (%s)",
                  platform::is_linux() ? platform::paste_chord_name(chord) : "Ctrl+V");
        const double elapsed =
            std::chrono::duration<double, std::milli>(timing_.now() - start).count();
        return {false, elapsed};
    }

    timing_.sleep(_delay_setting(keys::paste_delay_before_ms, MIN_DELAY_BEFORE));
    ChordOutcome outcome = _send_chord_when_free(chord);
    if (outcome == ChordOutcome::failed) {
        log_.warning("貼り付け失敗。1回リトライします。");
        timing_.sleep(RETRY_DELAY);
        outcome = _send_chord_when_free(chord);
    }
    const bool success = outcome == ChordOutcome::sent;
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

// Picks the chord afresh and leaves the clipboard alone, so it pastes whatever is there now.
bool PasteController::_do_paste() {
    return _do_paste(chooser_.choose());
}

bool PasteController::_do_paste(platform::PasteChord chord) {
    return _send_chord_when_free(chord) == ChordOutcome::sent;
}

PasteController::ChordOutcome PasteController::_send_chord_when_free(platform::PasteChord chord) {
    for (;;) {
        _wait_for_other_modifiers(chord);
        try {
            input_->send_chord(chord);
            return ChordOutcome::sent;
        } catch (const platform::ChordHeldBack&) {
            // Pressed between the wait and the chord; nothing went out.
            timing_.sleep(MODIFIER_POLL);
        } catch (const platform::ChordSentWithOtherModifier& e) {
            log_.warning("他の修飾キーが押された状態で貼り付けキーが送信されました: %s", e.what());
            return ChordOutcome::sent_with_other_modifier;
        } catch (const platform::PasteCommandFailed& e) {
            log_.error("osascript 失敗 (returncode=%d): %s", e.returncode, e.error_output.c_str());
            return ChordOutcome::failed;
        } catch (const platform::PasteCommandTimedOut& e) {
            log_.error("osascript タイムアウト: %s", e.what());
            return ChordOutcome::failed;
        } catch (const std::exception& e) {
            log_.error("貼り付けキー送信エラー: %s", e.what());
            return ChordOutcome::failed;
        }
    }
}

// No bound: the key is usually the hotkey of the next dictation, held for as long as the user
// speaks; the pastes after this one wait in the queue meanwhile.
void PasteController::_wait_for_other_modifiers(platform::PasteChord chord) {
    bool told = false;
    while (_other_modifier_held(chord)) {
        if (!told) {
            log_.info("修飾キーが離されるまで貼り付けを待機します");
            told = true;
        }
        timing_.sleep(MODIFIER_POLL);
    }
}

bool PasteController::_other_modifier_held(platform::PasteChord chord) {
    try {
        return input_->other_modifier_held(chord).value_or(false);
    } catch (const std::exception& e) {
        // The chord itself will meet the same fault and report it.
        log_.debug("修飾キーの状態を取得できません: %s", e.what());
        return false;
    }
}

std::string PasteController::get_last_text() const {
    // The lock covers the copy into the return value, so a paste on another thread cannot change
    // the string while it is read.
    std::lock_guard lock(last_text_mutex_);
    return last_text;
}

}  // namespace mirelo
