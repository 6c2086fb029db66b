/*
 * Turns raw keyboard events into named keys or virtual-key codes. Each event passes through a
 * fixed order of tests: the fake Ctrl of AltGr, the right Alt, the other named keys, and last the
 * bare code. The AltGr decision depends on earlier events, so the translator has to see presses
 * and releases alike, in the order they happened.
 */
#include "platform/windows/key_translation.h"

#include <windows.h>

namespace mirelo::platform::windows {

namespace {

constexpr unsigned kAltGrFakeCtrlScanCode = 0x21D;
constexpr unsigned kRightShiftScanCode = 0x36;

struct NamedVk {
    unsigned vk;
    const char* name;
};

constexpr NamedVk kNamedKeys[] = {
    {VK_LMENU, "alt"},
    {VK_RMENU, "alt_r"},
    {VK_LCONTROL, "ctrl"},
    {VK_RCONTROL, "ctrl_r"},
    {VK_LSHIFT, "shift"},
    {VK_RSHIFT, "shift_r"},
    {VK_LWIN, "cmd"},
    {VK_RWIN, "cmd_r"},
    {VK_CAPITAL, "caps_lock"},
    {VK_ESCAPE, "esc"},
    {VK_SPACE, "space"},
    {VK_RETURN, "enter"},
    {VK_TAB, "tab"},
    {VK_BACK, "backspace"},
    {VK_DELETE, "delete"},
    {VK_HOME, "home"},
    {VK_END, "end"},
    {VK_PRIOR, "page_up"},
    {VK_NEXT, "page_down"},
    {VK_UP, "up"},
    {VK_DOWN, "down"},
    {VK_LEFT, "left"},
    {VK_RIGHT, "right"},
    {VK_INSERT, "insert"},
    {VK_SNAPSHOT, "print_screen"},
    {VK_SCROLL, "scroll_lock"},
    {VK_PAUSE, "pause"},
    {VK_NUMLOCK, "num_lock"},
    {VK_APPS, "menu"},
};

// Accepts the side-neutral code as well, so that AltGr is also recognised where the system does
// not report VK_RMENU.
bool is_right_alt(unsigned vk, bool extended) {
    return vk == VK_RMENU || (vk == VK_MENU && extended);
}

bool is_altgr_fake_ctrl(const RawKeyEvent& event) {
    return (event.vk == VK_LCONTROL || event.vk == VK_CONTROL) &&
           event.scan_code == kAltGrFakeCtrlScanCode;
}

}  // namespace

std::optional<std::string> special_key_name(unsigned vk, bool extended, unsigned scan_code) {
    // WORKAROUND: Wine (and some injected input on Windows) reports the side-neutral modifier
    // codes; the extended flag or the scan code then tells the right-hand key.
    switch (vk) {
        case VK_SHIFT:
            // The two Shift keys have different scan codes, whereas the right Ctrl and Alt share
            // theirs with the left ones and differ by the extended flag.
            return scan_code == kRightShiftScanCode ? "shift_r" : "shift";
        case VK_CONTROL:
            return extended ? "ctrl_r" : "ctrl";
        case VK_MENU:
            return extended ? "alt_r" : "alt";
        default:
            break;
    }
    if (vk >= VK_F1 && vk <= VK_F24) {
        // The function-key codes are consecutive, so VK_F5 gives 0x74 - 0x70 + 1 = 5 and the name
        // "f5".
        return "f" + std::to_string(vk - VK_F1 + 1);
    }
    for (const NamedVk& entry : kNamedKeys) {
        if (entry.vk == vk) {
            return entry.name;
        }
    }
    return std::nullopt;
}

std::optional<HookKey> KeyTranslator::translate(const RawKeyEvent& event) {
    const bool extended = (event.flags & LLKHF_EXTENDED) != 0;
    // Has to come before the name lookup, which would report this event as an ordinary "ctrl".
    if (is_altgr_fake_ctrl(event)) {
        altgr_ctrl_down_ = event.pressed;
        return std::nullopt;
    }
    if (is_right_alt(event.vk, extended)) {
        if (event.pressed) {
            // Once set, altgr_held_ stays set through auto-repeated presses, even if the fake Ctrl
            // has gone up in between, so the name does not change while the key is held.
            altgr_held_ = altgr_held_ || altgr_ctrl_down_;
            return HookKey::named(altgr_held_ ? "alt_gr" : "alt_r");
        }
        // The release goes by what the press reported, not by the fake Ctrl, which may already be
        // up. Fake Ctrl down, right Alt down, fake Ctrl up, right Alt up yields nothing, "alt_gr",
        // nothing, "alt_gr".
        const bool was_altgr = altgr_held_;
        altgr_held_ = false;
        return HookKey::named(was_altgr ? "alt_gr" : "alt_r");
    }
    if (auto name = special_key_name(event.vk, extended, event.scan_code)) {
        return HookKey::named(std::move(*name));
    }
    // No character: translating one inside a hook (ToUnicode) disturbs the dead-key state of the
    // focused application, and the key string uses the virtual-key code anyway.
    return HookKey::code(static_cast<int>(event.vk));
}

}  // namespace mirelo::platform::windows
