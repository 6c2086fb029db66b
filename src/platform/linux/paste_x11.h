#pragma once
// The paste chord on X11: Ctrl+V through XTest, on a Display connection of its own per chord.

#include <chrono>
#include <string>

#include "platform/synthetic_input.h"

namespace mirelo::platform::x11 {

class XTestSyntheticInput final : public SyntheticInput {
  public:
    // `display_name` as XOpenDisplay takes it; empty means $DISPLAY.
    explicit XTestSyntheticInput(std::string display_name = {});

    // Waits (at most 500 ms) until no modifier but Control is physically held, then sends
    // Control_L down, v down, v up, Control_L up. Throws std::runtime_error without a display or
    // without XTest.
    void send_paste_chord() override;

    static constexpr std::chrono::milliseconds kModifierWait{500};

  private:
    std::string display_name_;
};

}  // namespace mirelo::platform::x11
