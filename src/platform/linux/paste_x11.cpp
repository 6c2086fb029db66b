#include "platform/linux/paste_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::platform::x11 {

namespace {

using namespace std::chrono_literals;

// After every synthetic input the target gets a moment before anything else happens.
constexpr auto kPauseAfterInput = 20ms;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// `name` as XOpenDisplay takes it; empty means $DISPLAY.
DisplayHandle open_display(const std::string& name) {
    DisplayHandle display(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        const std::string shown = !name.empty() ? name : env ? env : "";
        throw std::runtime_error("cannot open X display \"" + shown + "\"");
    }
    return display;
}

// The us layout's keys on the evdev keycodes every current X server uses.
constexpr KeyCode kUsVKeycode = 55;         // <AB04>
constexpr KeyCode kUsControlLKeycode = 37;  // <LCTL>
constexpr KeyCode kUsShiftLKeycode = 50;    // <LFSH>
constexpr KeyCode kUsInsertKeycode = 118;   // <INS>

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

// The keycode of `keysym` in the current keymap, else of the key named `key_name`, else the us
// layout's keycode.
// WORKAROUND: with only a non-Latin layout no key carries XK_v; the key in the place of the us
// "v" still makes Ctrl+V for most toolkits.
KeyCode keycode_or(Display* display, KeySym keysym, const char* key_name, KeyCode us_keycode) {
    if (KeyCode code = XKeysymToKeycode(display, keysym); code != 0) {
        return code;
    }
    if (KeyCode code = keycode_of_key_name(display, key_name); code != 0) {
        return code;
    }
    return us_keycode;
}

KeyCode v_keycode(Display* display) {
    return keycode_or(display, XK_v, "AB04", kUsVKeycode);
}

// The keys of a chord: its modifiers in the order they go down, then the key itself, and the
// modifier map indices of the modifiers that belong to it.
struct ChordKeys {
    std::vector<KeyCode> modifiers;
    KeyCode key = 0;
    std::vector<int> own_modifier_indices;
};

ChordKeys chord_keys(Display* display, PasteChord chord) {
    const KeyCode control = keycode_or(display, XK_Control_L, "LCTL", kUsControlLKeycode);
    const KeyCode shift = keycode_or(display, XK_Shift_L, "LFSH", kUsShiftLKeycode);
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            return {{control, shift}, v_keycode(display), {ControlMapIndex, ShiftMapIndex}};
        case PasteChord::shift_insert:
            return {
                {shift}, keycode_or(display, XK_Insert, "INS", kUsInsertKeycode), {ShiftMapIndex}};
        case PasteChord::ctrl_v:
        case PasteChord::command_v:
            break;
    }
    return {{control}, v_keycode(display), {ControlMapIndex}};
}

// Whether a modifier key outside `own` (modifier map indices) is down now, by the server's key
// state.
bool other_modifier_held_now(Display* display, const ChordKeys& chord) {
    const std::vector<int>& own = chord.own_modifier_indices;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return false;
    }
    char keys[32];
    XQueryKeymap(display, keys);
    bool held = false;
    for (int modifier = 0; modifier < 8 && !held; ++modifier) {
        if (std::find(own.begin(), own.end(), modifier) != own.end()) {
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

}  // namespace

XTestSyntheticInput::XTestSyntheticInput(std::string display_name)
    : display_name_(std::move(display_name)) {}

void XTestSyntheticInput::send_paste_chord() {
    send_chord(PasteChord::ctrl_v);
}

std::optional<bool> XTestSyntheticInput::other_modifier_held(PasteChord chord) {
    const DisplayHandle display = open_display(display_name_);
    return other_modifier_held_now(display.get(), chord_keys(display.get(), chord));
}

void XTestSyntheticInput::send_chord(PasteChord chord) {
    const DisplayHandle display = open_display(display_name_);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
        throw std::runtime_error("the X server has no XTEST extension");
    }
    const ChordKeys keys = chord_keys(display.get(), chord);
    // The caller waits for such a key to be released; this is the last look, on the connection
    // the chord goes out on, so a key pressed since then is seen too.
    if (other_modifier_held_now(display.get(), keys)) {
        throw ChordHeldBack("another modifier key is held down");
    }

    for (const KeyCode modifier : keys.modifiers) {
        XTestFakeKeyEvent(display.get(), modifier, True, CurrentTime);
    }
    XTestFakeKeyEvent(display.get(), keys.key, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), keys.key, False, CurrentTime);
    for (auto modifier = keys.modifiers.rbegin(); modifier != keys.modifiers.rend(); ++modifier) {
        XTestFakeKeyEvent(display.get(), *modifier, False, CurrentTime);
    }
    XFlush(display.get());
    XSync(display.get(), False);
    // The server handles the chord's events as it receives them; a modifier down now went down
    // while they were on their way, and the window may have seen the chord with it.
    const bool disturbed = other_modifier_held_now(display.get(), keys);
    std::this_thread::sleep_for(kPauseAfterInput);
    if (disturbed) {
        throw ChordSentWithOtherModifier("another modifier key went down while the chord was sent");
    }
}

}  // namespace mirelo::platform::x11

namespace mirelo::platform {

std::unique_ptr<SyntheticInput> create_synthetic_input() {
    return std::make_unique<x11::XTestSyntheticInput>();
}

}  // namespace mirelo::platform
