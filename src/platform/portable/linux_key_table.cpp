#include "platform/portable/linux_key_table.h"

#include <array>
#include <cstdint>
#include <utility>

namespace mirelo::platform::linux_keys {

namespace {

// Keysym values are fixed by the X protocol (X11/keysymdef.h); they are written out so this table
// also builds where no X headers exist.
struct NamedKeysym {
    unsigned long keysym;
    const char* name;
};

constexpr std::array kNamedKeysyms{
    NamedKeysym{0xffe9, "alt"},           // Alt_L
    NamedKeysym{0xffea, "alt_r"},         // Alt_R
    NamedKeysym{0xfe03, "alt_gr"},        // ISO_Level3_Shift
    NamedKeysym{0xff7e, "alt_gr"},        // Mode_switch
    NamedKeysym{0xffe3, "ctrl"},          // Control_L
    NamedKeysym{0xffe4, "ctrl_r"},        // Control_R
    NamedKeysym{0xffe1, "shift"},         // Shift_L
    NamedKeysym{0xffe2, "shift_r"},       // Shift_R
    NamedKeysym{0xffeb, "cmd"},           // Super_L
    NamedKeysym{0xffec, "cmd_r"},         // Super_R
    NamedKeysym{0xffe5, "caps_lock"},     // Caps_Lock
    NamedKeysym{0xff14, "scroll_lock"},   // Scroll_Lock
    NamedKeysym{0xff13, "pause"},         // Pause
    NamedKeysym{0xff63, "insert"},        // Insert
    NamedKeysym{0xff61, "print_screen"},  // Print
    NamedKeysym{0xff67, "menu"},          // Menu
    NamedKeysym{0xff7f, "num_lock"},      // Num_Lock
    NamedKeysym{0xff1b, "esc"},           // Escape
    NamedKeysym{0x0020, "space"},         // space
    NamedKeysym{0xff0d, "enter"},         // Return
    NamedKeysym{0xff09, "tab"},           // Tab
    NamedKeysym{0xff08, "backspace"},     // BackSpace
    NamedKeysym{0xffff, "delete"},        // Delete
    NamedKeysym{0xff50, "home"},          // Home
    NamedKeysym{0xff57, "end"},           // End
    NamedKeysym{0xff55, "page_up"},       // Prior
    NamedKeysym{0xff56, "page_down"},     // Next
    NamedKeysym{0xff52, "up"},            // Up
    NamedKeysym{0xff54, "down"},          // Down
    NamedKeysym{0xff51, "left"},          // Left
    NamedKeysym{0xff53, "right"},         // Right
};

constexpr unsigned long kF1 = 0xffbe;  // F1 ... F20 are consecutive keysyms
constexpr int kFunctionKeyCount = 20;

// Keysyms 54 to 62 ('6' to '9', ':', ';', '<', '=', '>') equal the macOS modifier codes that old
// stored hotkeys use ("vk:61" means the right Option key). Reported as "vk:61", the '=' key would
// fire the default hotkey, so these keys are reported by their character only.
constexpr unsigned long kFirstLegacyCollision = 54;
constexpr unsigned long kLastLegacyCollision = 62;

constexpr unsigned long kUnicodeKeysymBase = 0x01000000;

std::string utf8_of(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

std::optional<std::string> key_name(unsigned long keysym) {
    for (const auto& entry : kNamedKeysyms) {
        if (entry.keysym == keysym) {
            return entry.name;
        }
    }
    if (keysym >= kF1 && keysym < kF1 + kFunctionKeyCount) {
        return "f" + std::to_string(keysym - kF1 + 1);
    }
    return std::nullopt;
}

std::optional<std::string> keysym_character(unsigned long keysym) {
    const bool latin1 = (keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff);
    if (latin1) {
        return utf8_of(static_cast<std::uint32_t>(keysym));
    }
    if (keysym > kUnicodeKeysymBase && keysym <= kUnicodeKeysymBase + 0x10ffff) {
        const auto cp = static_cast<std::uint32_t>(keysym - kUnicodeKeysymBase);
        const bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
        if (cp >= 0x20 && !surrogate) {
            return utf8_of(cp);
        }
    }
    return std::nullopt;
}

HookKey hook_key(unsigned long keysym) {
    if (auto name = key_name(keysym)) {
        return HookKey::named(std::move(*name));
    }
    if (keysym == 0) {
        return HookKey::code(std::nullopt);
    }
    if (keysym >= kFirstLegacyCollision && keysym <= kLastLegacyCollision) {
        return HookKey::code(std::nullopt, keysym_character(keysym));
    }
    return HookKey::code(static_cast<int>(keysym), keysym_character(keysym));
}

}  // namespace mirelo::platform::linux_keys
