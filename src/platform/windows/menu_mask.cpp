#include "platform/windows/menu_mask.h"

#include <windows.h>

namespace mirelo::platform::windows {

namespace {

// The names the key translation gives these keys, for either side.
const std::set<std::string>& menu_modifier_names() {
    static const std::set<std::string> names = {"alt", "alt_l", "alt_r", "alt_gr",
                                                "cmd", "cmd_l", "cmd_r"};
    return names;
}

}  // namespace

MenuMask::MenuMask(SendKeys send) : send_(std::move(send)) {}

void MenuMask::set_hotkey_names(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    masked_names_.clear();
    for (const std::string& name : names) {
        if (menu_modifier_names().count(name) != 0) {
            masked_names_.insert(name);
        }
    }
    held_.clear();
}

bool MenuMask::opens_a_menu_alone(unsigned vk) {
    switch (vk) {
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
            return true;
        default:
            return false;
    }
}

bool MenuMask::_is_masked(const RawKeyEvent& event) const {
    if (!opens_a_menu_alone(event.vk)) {
        return false;
    }
    const std::optional<std::string> name =
        special_key_name(event.vk, (event.flags & LLKHF_EXTENDED) != 0, event.scan_code);
    if (!name) {
        return false;
    }
    if (masked_names_.count(*name) != 0) {
        return true;
    }
    // The right Alt of a layout with AltGr is reported as "alt_gr"; the hotkey matches either.
    return *name == "alt_r" && masked_names_.count("alt_gr") != 0;
}

bool MenuMask::on_key_event(const RawKeyEvent& event) {
    {
        std::lock_guard lock(mutex_);
        if (!_is_masked(event)) {
            return true;
        }
        if (!event.pressed) {
            held_.erase(event.vk);
            return true;
        }
        if (!held_.insert(event.vk).second) {
            return true;  // auto-repeat: this press is masked already
        }
    }
    return _send_mask();
}

bool MenuMask::mask_held_keys(const std::function<bool(unsigned vk)>& is_down) {
    struct SideKey {
        unsigned vk;
        bool extended;
    };
    constexpr SideKey side_keys[] = {
        {VK_LMENU, false}, {VK_RMENU, true}, {VK_LWIN, true}, {VK_RWIN, true}};
    bool newly_held = false;
    {
        std::lock_guard lock(mutex_);
        for (const SideKey& key : side_keys) {
            const RawKeyEvent event{true, key.vk, 0, key.extended ? LLKHF_EXTENDED : 0u};
            if (_is_masked(event) && is_down(key.vk) && held_.insert(key.vk).second) {
                newly_held = true;
            }
        }
    }
    return !newly_held || _send_mask();
}

bool MenuMask::_send_mask() {
    const std::vector<MaskKeyEvent> mask = {{MENU_MASK_VK, false}, {MENU_MASK_VK, true}};
    return send_(mask) == mask.size();
}

unsigned send_mask_keys(const std::vector<MaskKeyEvent>& events) {
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const MaskKeyEvent& event : events) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = static_cast<WORD>(event.vk);
        input.ki.dwFlags = event.up ? KEYEVENTF_KEYUP : 0;
        input.ki.dwExtraInfo = static_cast<ULONG_PTR>(MENU_MASK_EXTRA_INFO);
        inputs.push_back(input);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace mirelo::platform::windows
