/*
 * Sends a paste chord to KWin as fake key events. Each send opens its own Wayland connection,
 * finds the fake-input global through the registry, authenticates, waits briefly, plays the key
 * list and closes the connection again. Nothing is kept between sends, so a missing global or a
 * rejected key shows up as an exception from that send, not when the object is created.
 */
#include "platform/linux/paste_kwin_fake_input.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "fake-input-client-protocol.h"

namespace mirelo::platform {

namespace {

using namespace std::chrono_literals;

// The fake keyboard cannot tell which keys the user still holds: a fixed moment instead.
constexpr auto kModifierWait = 100ms;
constexpr uint32_t kKeyboardKeySince = 4;

struct Bound {
    org_kde_kwin_fake_input* fake_input = nullptr;
};

// Runs inside wl_display_roundtrip(), once per announced global. Versions below 4 are passed over
// and newer ones are bound as 4: an offer of 3 leaves fake_input null, an offer of 5 binds 4. Only
// the first match is taken.
void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
    auto* bound = static_cast<Bound*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
        version >= kKeyboardKeySince && bound->fake_input == nullptr) {
        bound->fake_input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                             std::min<uint32_t>(version, kKeyboardKeySince)));
    }
}

// Does nothing, but must be there: libwayland aborts when an event arrives for a null listener
// entry.
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kListener = {on_global, on_global_remove};

// Modifiers down, the key down and up, modifiers up in reverse.
std::vector<std::pair<int, wl_keyboard_key_state>> key_events_for(PasteChord chord) {
    // Ctrl+V is the default for chords not named below. For ctrl_shift_v the result is six events:
    // Ctrl down, Shift down, V down, V up, Shift up, Ctrl up.
    std::vector<int> modifiers = {KEY_LEFTCTRL};
    int key = KEY_V;
    if (chord == PasteChord::ctrl_shift_v) {
        modifiers = {KEY_LEFTCTRL, KEY_LEFTSHIFT};
    } else if (chord == PasteChord::shift_insert) {
        modifiers = {KEY_LEFTSHIFT};
        key = KEY_INSERT;
    }
    std::vector<std::pair<int, wl_keyboard_key_state>> events;
    for (int modifier : modifiers) {
        events.emplace_back(modifier, WL_KEYBOARD_KEY_STATE_PRESSED);
    }
    events.emplace_back(key, WL_KEYBOARD_KEY_STATE_PRESSED);
    events.emplace_back(key, WL_KEYBOARD_KEY_STATE_RELEASED);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        events.emplace_back(*it, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    return events;
}

class KwinFakeInputKeystroke final : public PasteKeystroke {
  public:
    std::string name() const override { return "KWin fake input"; }
    bool available() const override { return true; }

    void send_paste_chord() override { send_chord(PasteChord::ctrl_v); }

    void send_chord(PasteChord chord) override {
        wl_display* display = wl_display_connect(nullptr);
        if (display == nullptr) {
            throw std::runtime_error("Wayland ディスプレイに接続できません");
        }
        Bound bound;
        wl_registry* registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &kListener, &bound);
        // The registry's announcements are handled during this call, so only after it does a null
        // fake_input mean that KWin did not offer the protocol.
        wl_display_roundtrip(display);
        if (bound.fake_input == nullptr) {
            wl_registry_destroy(registry);
            wl_display_disconnect(display);
            throw std::runtime_error(
                "KWin が fake input を許可していません (デスクトップエントリの "
                "X-KDE-Wayland-Interfaces を確認してください)");
        }
        org_kde_kwin_fake_input_authenticate(bound.fake_input, "Mirelo",
                                             "音声入力のテキストを貼り付けます");
        std::this_thread::sleep_for(kModifierWait);
        for (const auto& [key, state] : key_events_for(chord)) {
            org_kde_kwin_fake_input_keyboard_key(bound.fake_input, static_cast<uint32_t>(key),
                                                 static_cast<uint32_t>(state));
            // Waits until the compositor has handled this key before the next is sent; after the
            // last one it also keeps the disconnect from overtaking the releases.
            wl_display_roundtrip(display);
        }
        // A display error is permanent once set, so one check after the loop covers every key. It
        // has to be read before the disconnect, which frees the display.
        const int error = wl_display_get_error(display);
        org_kde_kwin_fake_input_destroy(bound.fake_input);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        if (error != 0) {
            throw std::runtime_error("KWin が貼り付けキーを拒否しました (error " +
                                     std::to_string(error) + ")");
        }
    }
};

}  // namespace

std::unique_ptr<PasteKeystroke> create_kwin_fake_input_keystroke() {
    return std::make_unique<KwinFakeInputKeystroke>();
}

}  // namespace mirelo::platform
