#pragma once
// The paste chord sent to the focused application (Ctrl+V, Command+V on macOS; on Linux the
// chord that the focused window pastes on).

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/portable/paste_chord.h"

namespace mirelo::platform {

class SyntheticInput {
  public:
    virtual ~SyntheticInput() = default;
    // Sends the paste chord; throws std::runtime_error with the reason when it cannot (or one of
    // the two failures below, when the chord goes through a helper command).
    virtual void send_paste_chord() = 0;
    // Sends `chord`. Windows and macOS have one paste chord, which this default sends whatever
    // is asked; the X11 implementation sends the chord asked for.
    virtual void send_chord(PasteChord chord) {
        static_cast<void>(chord);
        send_paste_chord();
    }
    // Why this desktop offers no way at all to send the chord (known when the program starts);
    // empty where it can be sent.
    virtual std::string unavailable_reason() const { return {}; }

    // Whether a modifier key that is not part of `chord` is held down right now (the hotkey of
    // the next dictation, say), which would turn the chord into another one; nothing where the
    // system cannot tell. Throws std::runtime_error when the question cannot be asked.
    virtual std::optional<bool> other_modifier_held(PasteChord chord) {
        static_cast<void>(chord);
        return std::nullopt;
    }
};

// The chord was not sent: a modifier key that is not part of it went down just before.
class ChordHeldBack : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The chord was sent, but a modifier key that is not part of it was down by the time it went
// out: the window may have received another chord and pasted nothing.
class ChordSentWithOtherModifier : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The helper command that sends the chord ran and exited with another status than 0.
class PasteCommandFailed : public std::runtime_error {
  public:
    PasteCommandFailed(int returncode, std::string error_output)
        : std::runtime_error("paste command exited with status " + std::to_string(returncode)),
          returncode(returncode),
          error_output(std::move(error_output)) {}
    int returncode;
    std::string error_output;  // its standard error, as UTF-8
};

// The helper command did not finish in time and was ended.
class PasteCommandTimedOut : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::unique_ptr<SyntheticInput> create_synthetic_input();

}  // namespace mirelo::platform
