#include "platform/linux/x11_keymap.h"

#include <X11/XKBlib.h>

#include "platform/x11_keymap.h"

namespace mirelo::platform {

namespace x11 {

KeySym level0_keysym(Display* display, unsigned int keycode) {
    return XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
}

}  // namespace x11

unsigned long x11_level0_keysym(std::uint32_t keycode) {
    // The X protocol's keycodes are 8 to 255; anything else (another system's scan code, or 0
    // from a synthetic event) names no key here.
    constexpr std::uint32_t kMinKeycode = 8;
    constexpr std::uint32_t kMaxKeycode = 255;
    if (keycode < kMinKeycode || keycode > kMaxKeycode) {
        return 0;
    }
    // A connection of its own, opened for this one lookup: the keymap is then read fresh from the
    // server, as the hook's connection reads it after every MappingNotify. A capture happens once
    // per key the user picks, so the round trips do not matter.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 0;
    }
    const KeySym keysym = x11::level0_keysym(display, keycode);
    XCloseDisplay(display);
    return keysym;
}

}  // namespace mirelo::platform
