#pragma once
// The paste chord on X11 through XTest (Ctrl+V, Ctrl+Shift+V or Shift+Insert), on a Display
// connection of its own per chord.

#include <chrono>
#include <string>

#include "platform/synthetic_input.h"

namespace mirelo::platform::x11 {

class XTestSyntheticInput final : public SyntheticInput {
  public:
    // `display_name` as XOpenDisplay takes it; empty means $DISPLAY.
    explicit XTestSyntheticInput(std::string display_name = {});

    // Sends Ctrl+V.
    void send_paste_chord() override;
    // Waits (at most 500 ms) until no modifier but the chord's own is physically held, then
    // presses the chord's modifiers (Control_L, Shift_L) and its key (v, Insert) and releases
    // them in the reverse order. Throws std::runtime_error without a display or without XTest.
    void send_chord(PasteChord chord) override;

    static constexpr std::chrono::milliseconds kModifierWait{500};

  private:
    std::string display_name_;
};

}  // namespace mirelo::platform::x11
