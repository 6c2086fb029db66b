/*
 * Pastes by sending a synthetic Ctrl+V to whichever window has the keyboard focus, and throws when
 * the system did not accept all the events.
 */
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/synthetic_input.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {

namespace {

constexpr auto kPauseAfterInput = std::chrono::milliseconds(20);

INPUT key_input(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    // The virtual key decides what is pressed, as KEYEVENTF_SCANCODE is not set; the scan code
    // goes along for programs that read it.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

class SendInputPaste final : public SyntheticInput {
  public:
    void send_paste_chord() override {
        // Ctrl encloses the V, and all four events go in a single SendInput call, so no other
        // input can slip in between them.
        INPUT chord[] = {
            key_input(VK_CONTROL, false),
            key_input('V', false),
            key_input('V', true),
            key_input(VK_CONTROL, true),
        };
        constexpr UINT count = sizeof chord / sizeof chord[0];
        const UINT sent = SendInput(count, chord, sizeof(INPUT));
        // Read before the sleep, since later calls on this thread may overwrite the error code.
        const DWORD error = GetLastError();
        // The pause gives the target time to take the chord before anything else happens.
        std::this_thread::sleep_for(kPauseAfterInput);
        if (sent != count) {
            // Blocked input (another desktop, a foreground lock, a higher integrity level).
            throw std::runtime_error("SendInput sent " + std::to_string(sent) + " of " +
                                     std::to_string(count) +
                                     " key events: " + windows::windows_error_text(error));
        }
    }
};

}  // namespace

std::unique_ptr<SyntheticInput> create_synthetic_input() {
    return std::make_unique<SendInputPaste>();
}

}  // namespace mirelo::platform
