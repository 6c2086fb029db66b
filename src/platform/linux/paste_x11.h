#pragma once
// The paste chord on X11 through XTest (Ctrl+V, Ctrl+Shift+V or Shift+Insert), on a Display
// connection of its own per chord.

#include <optional>
#include <string>

#include "platform/synthetic_input.h"

namespace mirelo::platform::x11 {

class XTestSyntheticInput final : public SyntheticInput {
  public:
    // `display_name` as XOpenDisplay takes it; empty means $DISPLAY.
    explicit XTestSyntheticInput(std::string display_name = {});

    // Sends Ctrl+V.
    void send_paste_chord() override;
    // Presses the chord's modifiers (Control_L, Shift_L) and its key (v, Insert) and releases
    // them in the reverse order. Throws ChordHeldBack, sending nothing, when a modifier that is
    // not the chord's own is held at that moment, and ChordSentWithOtherModifier when one is
    // held once the chord went out; std::runtime_error without a display or without XTest.
    void send_chord(PasteChord chord) override;
    // By the server's key state (XQueryKeymap) and modifier map.
    std::optional<bool> other_modifier_held(PasteChord chord) override;

  private:
    std::string display_name_;
};

}  // namespace mirelo::platform::x11
