#include "paste/paste_controller.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <thread>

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
                                 PasteTiming timing)
    : settings(settings),
      clipboard_(clipboard ? std::move(clipboard) : create_qt_clipboard()),
      input_(input ? std::move(input) : platform::create_synthetic_input()),
      timing_(std::move(timing)) {}

std::chrono::milliseconds PasteController::_delay_setting(const SettingKey<NumberSetting>& key,
                                                          std::chrono::milliseconds floor) const {
    return std::max(std::chrono::milliseconds(settings.value(key)), floor);
}

std::pair<bool, double> PasteController::paste_text(const std::string& text) {
    if (text.empty()) {
        log_.warning("貼り付けるテキストが空です");
        return {false, 0.0};
    }
    const auto start = timing_.now();
    {
        std::lock_guard lock(last_text_mutex_);
        last_text = text;
    }
    clipboard_->set_text(text);
    log_.info("クリップボードにセット: '%s'", first_characters(text, kLoggedCharacters).c_str());

    timing_.sleep(_delay_setting(keys::paste_delay_before_ms, MIN_DELAY_BEFORE));
    bool success = _do_paste();
    if (!success) {
        log_.warning("貼り付け失敗。1回リトライします。");
        timing_.sleep(RETRY_DELAY);
        success = _do_paste();
    }
    timing_.sleep(_delay_setting(keys::paste_delay_after_ms, MIN_DELAY_AFTER));

    const double elapsed = std::chrono::duration<double, std::milli>(timing_.now() - start).count();
    if (success) {
        log_.info("貼り付け完了: %.0fms", elapsed);
    } else {
        log_.warning(
            "自動貼り付け失敗。テキストはクリップボードに残っています。手動でCtrl+Vで貼り付けできま"
            "す。");
    }
    return {success, elapsed};
}

bool PasteController::_do_paste() {
    try {
        input_->send_paste_chord();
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
