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

#include "base/logging.h"
#include "paste/clipboard.h"
#include "paste/paste_chord_chooser.h"
#include "paste/paste_queue.h"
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
    // The defaults are Qt's clipboard, the platform's synthetic input and, for the window whose
    // class picks the chord on Linux, the one that has the keyboard focus at the paste.
    explicit PasteController(const SettingsSource& settings,
                             std::shared_ptr<Clipboard> clipboard = nullptr,
                             std::shared_ptr<platform::SyntheticInput> input = nullptr,
                             PasteTiming timing = PasteTiming::real(),
                             PasteChordChooser::WindowClassNames focused_window = nullptr);

    // Clipboard, wait, chord (one retry), wait; each delay setting counts within the settings
    // window's range (paste_delays.h), above the minimum waits. Returns (success, elapsed ms);
    // (false, 0.0) for an empty text. Throws when the clipboard cannot be written. Where the
    // input says no key can be sent at all, only the clipboard is written, and the result is
    // false without an attempt.
    //
    // Pastes go one at a time, in the order they were asked for; `before_paste` (bringing the
    // target window back) runs once this one's turn has come. The chord goes out only while no
    // modifier key but its own is held, however long that takes: the hotkey held for the next
    // dictation would turn Ctrl+V into Ctrl+Alt+V, which pastes nothing. A chord that went out
    // with such a key down anyway is a failed paste, not retried (it may have pasted).
    // `sent` runs the moment a chord went out, before the wait after it: from then on the text is
    // in the target window, whatever becomes of this process.
    std::pair<bool, double> paste_text(const std::string& text,
                                       const std::function<void()>& before_paste = {},
                                       const std::function<void()>& sent = {});
    // Sends the paste chord once (the one the focused window takes, or `chord`); false (logged)
    // when it could not be sent.
    bool _do_paste();
    bool _do_paste(platform::PasteChord chord);
    std::string get_last_text() const;

    static constexpr std::chrono::milliseconds MIN_DELAY_BEFORE{50};
    static constexpr std::chrono::milliseconds MIN_DELAY_AFTER{100};
    static constexpr std::chrono::milliseconds RETRY_DELAY{150};
    static constexpr std::chrono::milliseconds MODIFIER_POLL{10};

  private:
    enum class ChordOutcome { sent, failed, sent_with_other_modifier };

    ChordOutcome _send_chord_when_free(platform::PasteChord chord);
    void _wait_for_other_modifiers(platform::PasteChord chord);
    bool _other_modifier_held(platform::PasteChord chord);
    void _log_outcome(bool success, double elapsed, platform::PasteChord chord) const;
    std::chrono::milliseconds _delay_setting(const SettingKey<NumberSetting>& key,
                                             std::chrono::milliseconds floor) const;

    const SettingsSource& settings;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<platform::SyntheticInput> input_;
    PasteTiming timing_;
    PasteChordChooser chooser_;
    PasteQueue queue_;
    Logger log_{"paste_controller"};
    // Why no paste key can be sent on this desktop; empty where it can.
    std::string no_keys_reason_;

    mutable std::mutex last_text_mutex_;
    std::string last_text;
};

}  // namespace mirelo
