/*
 * Turns macOS key codes into the hook's keys through one constant table, which find scans for both
 * the name and the modifier lookup. hook_key builds on key_name and falls back to the bare code.
 * No state is kept between calls, so their order does not matter.
 */
#include "platform/portable/mac_key_table.h"

#include <array>

namespace mirelo::platform::mac_keys {

namespace {

struct NamedCode {
    int code;
    const char* name;
    // The device-dependent flag bit that is set while this modifier is down (0: not a modifier).
    unsigned long long down_flag;
};

// NX_DEVICE*KEYMASK bits of CGEventFlags, and kCGEventFlagMaskAlphaShift for Caps Lock.
constexpr std::array kNamedCodes{
    NamedCode{54, "cmd_r", 0x10},    NamedCode{55, "cmd", 0x08},
    NamedCode{56, "shift", 0x02},    NamedCode{57, "caps_lock", 0x10000},
    NamedCode{58, "alt", 0x20},      NamedCode{59, "ctrl", 0x01},
    NamedCode{60, "shift_r", 0x04},  NamedCode{61, "alt_r", 0x40},
    NamedCode{62, "ctrl_r", 0x2000}, NamedCode{122, "f1", 0},
    NamedCode{120, "f2", 0},         NamedCode{99, "f3", 0},
    NamedCode{118, "f4", 0},         NamedCode{96, "f5", 0},
    NamedCode{97, "f6", 0},          NamedCode{98, "f7", 0},
    NamedCode{100, "f8", 0},         NamedCode{101, "f9", 0},
    NamedCode{109, "f10", 0},        NamedCode{103, "f11", 0},
    NamedCode{111, "f12", 0},        NamedCode{105, "f13", 0},
    NamedCode{107, "f14", 0},        NamedCode{113, "f15", 0},
};

// The pointer leads into the constant table, so it stays valid and nobody frees it; null means the
// code has no row.
const NamedCode* find(int key_code) {
    for (const auto& entry : kNamedCodes) {
        if (entry.code == key_code) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> key_name(int key_code) {
    if (const NamedCode* entry = find(key_code)) {
        return entry->name;
    }
    return std::nullopt;
}

// Code 61 gives the named key "alt_r"; a code without a row, such as 0, is carried as it is.
HookKey hook_key(int key_code) {
    if (auto name = key_name(key_code)) {
        return HookKey::named(std::move(*name));
    }
    return HookKey::code(key_code);
}

std::optional<bool> modifier_is_down(int key_code, unsigned long long flags) {
    const NamedCode* entry = find(key_code);
    if (entry == nullptr || entry->down_flag == 0) {
        return std::nullopt;
    }
    // The bit belongs to one side's key: for code 61, flags 0x40 give true and 0x20 alone gives
    // false, so a held left key does not hide the release of the right one.
    return (flags & entry->down_flag) != 0;
}

}  // namespace mirelo::platform::mac_keys
