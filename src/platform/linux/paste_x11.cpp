#include "platform/linux/paste_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace mirelo::platform::x11 {

namespace {

using namespace std::chrono_literals;

// After every synthetic input the target gets a moment before anything else happens.
constexpr auto kPauseAfterInput = 20ms;
constexpr auto kModifierPoll = 10ms;

// The us layout's keys on the evdev keycodes every current X server uses.
constexpr KeyCode kUsVKeycode = 55;         // <AB04>
constexpr KeyCode kUsControlLKeycode = 37;  // <LCTL>

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// The keycode of the key named `key_name` (such as "AB04") in the server's keycodes.
KeyCode keycode_of_key_name(Display* display, const char* key_name) {
    XkbDescPtr keyboard = XkbGetKeyboard(display, XkbNamesMask, XkbUseCoreKbd);
    if (keyboard == nullptr) {
        return 0;
    }
    KeyCode found = 0;
    if (keyboard->names != nullptr && keyboard->names->keys != nullptr) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            if (std::strncmp(keyboard->names->keys[code].name, key_name, XkbKeyNameLength) == 0) {
                found = static_cast<KeyCode>(code);
                break;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// WORKAROUND: with only a non-Latin layout no key carries XK_v; the key in the place of the us
// "v" still makes Ctrl+V for most toolkits.
KeyCode v_keycode(Display* display) {
    if (KeyCode code = XKeysymToKeycode(display, XK_v); code != 0) {
        return code;
    }
    if (KeyCode code = keycode_of_key_name(display, "AB04"); code != 0) {
        return code;
    }
    return kUsVKeycode;
}

KeyCode control_keycode(Display* display) {
    KeyCode code = XKeysymToKeycode(display, XK_Control_L);
    return code != 0 ? code : kUsControlLKeycode;
}

// Whether a modifier key other than Control is down now, by the server's key state.
bool other_modifier_held(Display* display) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return false;
    }
    char keys[32];
    XQueryKeymap(display, keys);
    bool held = false;
    for (int modifier = 0; modifier < 8 && !held; ++modifier) {
        if (modifier == ControlMapIndex) {
            continue;
        }
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
                held = true;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return held;
}

// WORKAROUND: a hotkey still held when the chord goes out (the user lets go of the right Alt key
// a moment after the dictation ends) turns Ctrl+V into Ctrl+Alt+V, which pastes nothing.
void wait_for_modifiers_released(Display* display) {
    const auto deadline = std::chrono::steady_clock::now() + XTestSyntheticInput::kModifierWait;
    while (other_modifier_held(display) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kModifierPoll);
    }
}

}  // namespace

XTestSyntheticInput::XTestSyntheticInput(std::string display_name)
    : display_name_(std::move(display_name)) {}

void XTestSyntheticInput::send_paste_chord() {
    DisplayHandle display(XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str()));
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        const std::string name = !display_name_.empty() ? display_name_ : env ? env : "";
        throw std::runtime_error("cannot open X display \"" + name + "\"");
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
        throw std::runtime_error("the X server has no XTEST extension");
    }
    wait_for_modifiers_released(display.get());

    const KeyCode control = control_keycode(display.get());
    const KeyCode v = v_keycode(display.get());
    XTestFakeKeyEvent(display.get(), control, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), v, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), v, False, CurrentTime);
    XTestFakeKeyEvent(display.get(), control, False, CurrentTime);
    XFlush(display.get());
    XSync(display.get(), False);
    std::this_thread::sleep_for(kPauseAfterInput);
}

}  // namespace mirelo::platform::x11

namespace mirelo::platform {

std::unique_ptr<SyntheticInput> create_synthetic_input() {
    return std::make_unique<x11::XTestSyntheticInput>();
}

}  // namespace mirelo::platform
