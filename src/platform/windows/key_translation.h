#pragma once
// Turns the raw events of the low-level keyboard hook into the hook's key objects: named keys for
// the modifiers and special keys, and virtual-key codes for everything else.

#include <optional>
#include <string>

#include "platform/keyboard_hook.h"

namespace mirelo::platform::windows {

// One event as the hook procedure saw it (KBDLLHOOKSTRUCT fields and the message).
struct RawKeyEvent {
    bool pressed = false;
    unsigned vk = 0;
    unsigned scan_code = 0;
    unsigned flags = 0;  // LLKHF_*
};

// The name of a special key, or nothing when the key is reported by its virtual-key code.
// `extended` and `scan_code` tell the right-hand modifiers apart when the system reports the
// side-neutral codes (VK_SHIFT, VK_CONTROL, VK_MENU).
std::optional<std::string> special_key_name(unsigned vk, bool extended, unsigned scan_code);

// Stateful, because of AltGr: on layouts with AltGr the system sends a fake left Ctrl (scan code
// 0x21D) right before the right Alt. That Ctrl is not reported at all, and the right Alt that
// comes with it is reported as "alt_gr" (press and matching release); a right Alt without it is
// "alt_r". One translator per hook session, used on one thread.
class KeyTranslator {
  public:
    // The key of the event, or nothing for events that are no key of their own.
    std::optional<HookKey> translate(const RawKeyEvent& event);

  private:
    bool altgr_ctrl_down_ = false;
    bool altgr_held_ = false;
};

}  // namespace mirelo::platform::windows
