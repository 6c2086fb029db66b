#include "platform/linux/paste_virtual_keyboard.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace mirelo::platform {

namespace {

using namespace std::chrono_literals;

// The keyboard cannot tell which keys the user still holds: a fixed moment for the fingers.
constexpr auto kModifierWait = 100ms;
// A new keyboard becomes the seat's keyboard with its first event, and the focused client then
// loads its keymap: the chord waits for that.
constexpr auto kKeymapSettle = 150ms;

struct Bound {
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    wl_seat* seat = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t /*version*/) {
    auto* bound = static_cast<Bound*>(data);
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
        bound->manager == nullptr) {
        bound->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && bound->seat == nullptr) {
        bound->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kListener = {on_global, on_global_remove};

struct XkbKeymap {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    XkbKeymap() {
        context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (context == nullptr) {
            return;
        }
        xkb_rule_names names{};
        names.rules = "evdev";
        names.model = "pc105";
        names.layout = "us";
        keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~XkbKeymap() {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    XkbKeymap(const XkbKeymap&) = delete;
    XkbKeymap& operator=(const XkbKeymap&) = delete;

    // The keymap as XKB text; empty when it could not be built.
    std::string text() const {
        if (keymap == nullptr) {
            return {};
        }
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (text == nullptr) {
            return {};
        }
        std::string result(text);
        std::free(text);
        return result;
    }
    uint32_t mask_of(const char* modifier) const {
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifier);
        return index == XKB_MOD_INVALID ? 0u : (1u << index);
    }
};

// One key of the chord: its evdev code and the modifier it holds while down (0 for the key).
struct ChordKey {
    int code;
    const char* modifier;
};

std::vector<ChordKey> chord_keys(PasteChord chord) {
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            return {{KEY_LEFTCTRL, XKB_MOD_NAME_CTRL},
                    {KEY_LEFTSHIFT, XKB_MOD_NAME_SHIFT},
                    {KEY_V, nullptr}};
        case PasteChord::shift_insert:
            return {{KEY_LEFTSHIFT, XKB_MOD_NAME_SHIFT}, {KEY_INSERT, nullptr}};
        case PasteChord::ctrl_v:
        case PasteChord::command_v:
            break;
    }
    return {{KEY_LEFTCTRL, XKB_MOD_NAME_CTRL}, {KEY_V, nullptr}};
}

// The keymap in an anonymous file, as the protocol takes it (with its terminating zero).
int keymap_file(const std::string& text) {
    const int fd = memfd_create("mirelo-keymap", MFD_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(std::string("キーマップ用のファイルを作れません: ") +
                                 std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < text.size() + 1) {
        const ssize_t n = ::write(fd, text.c_str() + written, text.size() + 1 - written);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("キーマップを書き込めません");
        }
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

// One connection to the compositor with a virtual keyboard on its seat; everything is released
// when it goes.
class VirtualKeyboardSession {
  public:
    VirtualKeyboardSession() {
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr) {
            throw std::runtime_error("Wayland ディスプレイに接続できません");
        }
        try {
            open_keyboard();
        } catch (...) {
            release();
            throw;
        }
    }
    ~VirtualKeyboardSession() { release(); }
    VirtualKeyboardSession(const VirtualKeyboardSession&) = delete;
    VirtualKeyboardSession& operator=(const VirtualKeyboardSession&) = delete;

    void upload_keymap(const std::string& text) {
        const int fd = keymap_file(text);
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(text.size() + 1));
        ::close(fd);
        roundtrip("the keymap");
    }
    void modifiers(uint32_t depressed) {
        zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
        roundtrip("the modifiers");
    }
    void key(int code, wl_keyboard_key_state state) {
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), static_cast<uint32_t>(code),
                                    static_cast<uint32_t>(state));
        roundtrip("a key");
    }

  private:
    void open_keyboard() {
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kListener, &bound_);
        roundtrip("globals");
        if (bound_.manager == nullptr) {
            throw std::runtime_error("コンポジタが仮想キーボードを提供していません");
        }
        if (bound_.seat == nullptr) {
            throw std::runtime_error("コンポジタに seat がありません");
        }
        keyboard_ =
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(bound_.manager, bound_.seat);
        roundtrip("the keyboard");
    }
    void release() {
        if (keyboard_ != nullptr) {
            zwp_virtual_keyboard_v1_destroy(keyboard_);
        }
        if (bound_.manager != nullptr) {
            zwp_virtual_keyboard_manager_v1_destroy(bound_.manager);
        }
        if (bound_.seat != nullptr) {
            wl_seat_destroy(bound_.seat);
        }
        if (registry_ != nullptr) {
            wl_registry_destroy(registry_);
        }
        wl_display_roundtrip(display_);
        wl_display_disconnect(display_);
        keyboard_ = nullptr;
        bound_ = {};
        registry_ = nullptr;
        display_ = nullptr;
    }
    // Every request is confirmed by the compositor's answer: a refused keyboard or keymap is a
    // protocol error here, and the chord then counts as not sent.
    void roundtrip(const char* what) {
        if (wl_display_roundtrip(display_) < 0 || wl_display_get_error(display_) != 0) {
            throw std::runtime_error(std::string("コンポジタが仮想キーボードの要求 (") + what +
                                     ") を拒否しました (error " +
                                     std::to_string(wl_display_get_error(display_)) + ")");
        }
    }
    static uint32_t now_ms() {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    Bound bound_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

class VirtualKeyboardKeystroke final : public PasteKeystroke {
  public:
    VirtualKeyboardKeystroke(std::string keymap, uint32_t ctrl_mask, uint32_t shift_mask)
        : keymap_text_(std::move(keymap)), ctrl_mask_(ctrl_mask), shift_mask_(shift_mask) {}
    std::string name() const override {
        return "virtual keyboard (zwp_virtual_keyboard_v1, evdev keymap)";
    }
    bool available() const override { return true; }

    void send_paste_chord() override { send_chord(PasteChord::ctrl_v); }

    void send_chord(PasteChord chord) override {
        std::this_thread::sleep_for(kModifierWait);
        // Two dictations may paste at once: their chords must not interleave.
        std::lock_guard lock(mutex_);
        VirtualKeyboardSession& session = keyboard();
        try {
            send_keys(session, chord);
        } catch (const std::exception&) {
            session_.reset();  // the next chord starts on a new connection
            throw;
        }
    }

  private:
    // The keyboard stays on the seat for the life of the program: a keyboard that comes and goes
    // with each chord makes the focused window lose and regain the keyboard focus, and its first
    // keys can arrive before the window has taken the new keyboard.
    VirtualKeyboardSession& keyboard() {
        if (!session_) {
            auto session = std::make_unique<VirtualKeyboardSession>();
            session->upload_keymap(keymap_text_);
            // The first report makes it the seat's keyboard; the focused window then loads the
            // keymap.
            session->modifiers(0);
            std::this_thread::sleep_for(kKeymapSettle);
            session_ = std::move(session);
        }
        return *session_;
    }

    // The compositor takes the modifier state from the keyboard's own report, not from its keys:
    // each modifier goes down as a key and in the state.
    void send_keys(VirtualKeyboardSession& session, PasteChord chord) const {
        const std::vector<ChordKey> keys = chord_keys(chord);
        uint32_t held = 0;
        for (const ChordKey& key : keys) {
            session.key(key.code, WL_KEYBOARD_KEY_STATE_PRESSED);
            if (key.modifier != nullptr) {
                held |= mask_of(key.modifier);
                session.modifiers(held);
            }
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            session.key(it->code, WL_KEYBOARD_KEY_STATE_RELEASED);
            if (it->modifier != nullptr) {
                held &= ~mask_of(it->modifier);
                session.modifiers(held);
            }
        }
    }

    uint32_t mask_of(const char* modifier) const {
        return std::strcmp(modifier, XKB_MOD_NAME_CTRL) == 0 ? ctrl_mask_ : shift_mask_;
    }

    std::string keymap_text_;
    uint32_t ctrl_mask_;
    uint32_t shift_mask_;
    std::mutex mutex_;
    std::unique_ptr<VirtualKeyboardSession> session_;
};

}  // namespace

std::string standard_keymap_text() {
    const XkbKeymap compiled;
    return compiled.text();
}

std::unique_ptr<PasteKeystroke> create_virtual_keyboard_keystroke() {
    const XkbKeymap compiled;
    std::string keymap = compiled.text();
    if (keymap.empty()) {
        return nullptr;
    }
    return std::make_unique<VirtualKeyboardKeystroke>(std::move(keymap),
                                                      compiled.mask_of(XKB_MOD_NAME_CTRL),
                                                      compiled.mask_of(XKB_MOD_NAME_SHIFT));
}

}  // namespace mirelo::platform
