#pragma once
// PasteController delivers a finished text into whatever application has the keyboard focus: it
// puts the text on the clipboard and sends the paste chord, with waits before and after.
//
// It exists to keep the delivery rules in one place: the minimum waits that let the clipboard
// owner and the target settle, the one retry, and the promise that the text stays on the
// clipboard for a manual paste when the chord fails. The clipboard, the chord and the clock are
// seams, so the timing is tested without a desktop.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/logging.h"
#include "paste/clipboard.h"
#include "platform/synthetic_input.h"
#include "settings/settings_manager.h"

namespace mirelo {

// How the controller waits and reads the time; tests substitute a fake clock.
struct PasteTiming {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;

    static PasteTiming real();
};

class PasteController {
  public:
    // The defaults are Qt's clipboard and the platform's paste chord.
    explicit PasteController(const SettingsSource& settings,
                             std::shared_ptr<Clipboard> clipboard = nullptr,
                             std::shared_ptr<platform::SyntheticInput> input = nullptr,
                             PasteTiming timing = PasteTiming::real());

    // Clipboard, wait, chord (one retry), wait. Returns (success, elapsed ms); (false, 0.0) for an
    // empty text. Throws when the clipboard cannot be written.
    std::pair<bool, double> paste_text(const std::string& text);
    // Sends the paste chord once; false (logged) when it could not be sent.
    bool _do_paste();
    std::string get_last_text() const;

    static constexpr std::chrono::milliseconds MIN_DELAY_BEFORE{50};
    static constexpr std::chrono::milliseconds MIN_DELAY_AFTER{100};
    static constexpr std::chrono::milliseconds RETRY_DELAY{150};

  private:
    std::chrono::milliseconds _delay_setting(const SettingKey<NumberSetting>& key,
                                             std::chrono::milliseconds floor) const;

    const SettingsSource& settings;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<platform::SyntheticInput> input_;
    PasteTiming timing_;
    Logger log_{"paste_controller"};

    mutable std::mutex last_text_mutex_;
    std::string last_text;
};

}  // namespace mirelo
