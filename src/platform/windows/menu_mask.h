#pragma once
// Keeps a hotkey that is a modifier alone from opening a menu on Windows.
//
// Windows opens the focused window's menu bar when an Alt key goes down and up with no other key
// in between, and the Start menu for a Windows key pressed the same way; a dictation's paste
// chord then goes to that menu. While such a hotkey is held, one press and release of a virtual
// key that no layout assigns is sent, as keyboard tools do: the system then sees a chord, not a
// lone modifier, and its release opens nothing. The hook decides at the modifier's press, while
// the key is still held, so the mask arrives before the release. Standard types only, so the
// sequence can be tested without a desktop.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/key_translation.h"

namespace mirelo::platform::windows {

// The virtual key sent as the mask: unassigned in every layout, so no program acts on it.
inline constexpr unsigned MENU_MASK_VK = 0xE8;
// Marks the mask's own events (KBDLLHOOKSTRUCT::dwExtraInfo), so the hook does not report them.
inline constexpr unsigned long long MENU_MASK_EXTRA_INFO = 0x4D49524CULL;

// One synthetic key event of the mask.
struct MaskKeyEvent {
    unsigned vk = 0;
    bool up = false;
    bool operator==(const MaskKeyEvent&) const = default;
};

class MenuMask {
  public:
    // Sends the events (SendInput on the desktop); returns how many were sent.
    using SendKeys = std::function<unsigned(const std::vector<MaskKeyEvent>&)>;

    explicit MenuMask(SendKeys send);

    // The hotkey's key names ("alt_r", "cmd" ...); only the Alt and Windows keys among them are
    // masked. Any thread.
    void set_hotkey_names(const std::vector<std::string>& names);

    // Every event the hook procedure sees, in order, except the mask's own. Sends the mask at the
    // first press of a masked key (not at its auto-repeats); false when the mask could not be
    // sent.
    bool on_key_event(const RawKeyEvent& event);

    // Sends the mask for a masked key that is down now (as `is_down` tells) and has not been
    // masked yet: for a hotkey that changed while its key was already pressed.
    bool mask_held_keys(const std::function<bool(unsigned vk)>& is_down);

    // Whether `vk` is one of the modifiers whose lone press and release opens a menu.
    static bool opens_a_menu_alone(unsigned vk);

  private:
    bool _is_masked(const RawKeyEvent& event) const;
    bool _send_mask();

    SendKeys send_;
    mutable std::mutex mutex_;
    std::set<std::string> masked_names_;
    std::set<unsigned> held_;  // masked keys down now, by virtual key
};

// The mask's events as SendInput sends them, marked with MENU_MASK_EXTRA_INFO.
unsigned send_mask_keys(const std::vector<MaskKeyEvent>& events);

}  // namespace mirelo::platform::windows
