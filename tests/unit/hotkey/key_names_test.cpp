#include "hotkey/key_names.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/portable/linux_key_table.h"
#include "platform/portable/mac_key_table.h"

namespace mirelo {
namespace {

using platform::HookKey;

TEST(KeyNames, NormalizeAppliesTheLegacyAliases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Key.alt_l", "Key.alt"},
        {"Key.shift_l", "Key.shift"},
        {"Key.ctrl_l", "Key.ctrl"},
        {"vk:54", "Key.cmd_r"},
        {"vk:57", "Key.caps_lock"},
        {"vk:61", "Key.alt_r"},
        {"vk:62", "Key.ctrl_r"},
        {"Key.alt_r", "Key.alt_r"},
        {"vk:63", "vk:63"},
        {"vk:53", "vk:53"},
        {"", ""},
        {"char:a", "char:a"},
    };
    for (const auto& [stored, normal] : cases) {
        EXPECT_EQ(normalize_key_str(stored), normal) << stored;
    }
    EXPECT_EQ(_LEGACY_KEY_ALIASES.size(), 12u);
}

TEST(KeyNames, KeyToStrOfEachKind) {
    const std::vector<std::pair<HookKey, std::string>> cases = {
        {HookKey::named("alt_r"), "Key.alt_r"},
        {HookKey::named("alt_l"), "Key.alt"},
        {HookKey::named("space"), "Key.space"},
        {HookKey::code(65, "a"), "vk:65"},
        // On Windows the 6 key is VK 54, which the legacy table reads as the right Command key.
        {HookKey::code(54, "6"), "Key.cmd_r"},
        {HookKey::code(std::nullopt, "a"), "char:a"},
        {HookKey::code(std::nullopt, "vk:61"), "char:vk:61"},  // characters are never aliased
        {HookKey::code(std::nullopt), "unknown:"},
    };
    for (const auto& [key, str] : cases) {
        EXPECT_EQ(key_to_str(key), str);
    }
}

struct DisplayCase {
    std::string key_str;
    std::string windows;
    std::string other;
};

TEST(KeyNames, DisplayByWindowsAndByOtherRules) {
    const std::vector<DisplayCase> cases = {
        {"Key.alt_r", "Right Alt", "Right Option (⌥)"},
        {"vk:61", "Right Alt", "Right Option (⌥)"},
        {"Key.alt_gr", "Right Alt (AltGr)", "Right Option (⌥)"},
        {"Key.alt_l", "Left Alt", "Left Option (⌥)"},
        {"Key.ctrl", "Left Ctrl", "Left Control (⌃)"},
        {"Key.shift_r", "Right Shift", "Right Shift (⇧)"},
        {"Key.cmd_r", "Key.cmd_r", "Right Command (⌘)"},
        {"Key.cmd", "Key.cmd", "Left Command (⌘)"},
        {"Key.caps_lock", "Key.caps_lock", "Caps Lock"},
        {"Key.f5", "F5", "F5"},
        {"Key.f15", "F15", "F15"},
        {"Key.f16", "Key.f16", "Key.f16"},
        {"Key.scroll_lock", "ScrollLock", "ScrollLock"},
        {"Key.pause", "Pause", "Pause"},
        {"Key.insert", "Insert", "Insert"},
        {"Key.print_screen", "PrintScreen", "PrintScreen"},
        {"vk:65", "VK 65", "VK 65"},
        {"char:a", "A", "A"},
        {"char:é", "É", "É"},
        {"Key.space", "Key.space", "Key.space"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str_to_display(c.key_str, true), c.windows) << c.key_str;
        EXPECT_EQ(str_to_display(c.key_str, false), c.other) << c.key_str;
    }
    EXPECT_EQ(_MAC_DISPLAY_NAMES.size(), 10u);
    EXPECT_EQ(_DISPLAY_NAMES.size(), 26u);
}

// What the settings window and the log show on a Linux desktop: the PC's names, the keys the X11
// hook names that the general table lacks, and a key code (a keysym) by the character it types.
TEST(KeyNames, DisplayOnLinux) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Key.alt_r", "Right Alt"},
        {"vk:61", "Right Alt"},
        {"Key.alt_gr", "Right Alt (AltGr)"},
        {"Key.cmd", "Left Super"},
        {"Key.cmd_r", "Right Super"},
        {"Key.caps_lock", "Caps Lock"},
        {"Key.tab", "Tab"},
        {"Key.space", "Space"},
        {"Key.page_down", "Page Down"},
        {"Key.f5", "F5"},
        {"Key.f16", "F16"},
        {"vk:97", "A"},
        {"vk:233", "É"},
        {"vk:16778265", "Й"},      // 0x1000419: Cyrillic Й as a Unicode keysym
        {"vk:65436", "VK 65436"},  // KP_End types nothing
        {"vk:x", "VK x"},
        {"char:a", "A"},
        {"", ""},
    };
    for (const auto& [key_str, label] : cases) {
        EXPECT_EQ(str_to_linux_display(key_str), label) << key_str;
    }
    EXPECT_EQ(str_to_display("Key.alt_r"), "Right Alt") << "the build's own rules, on Linux";
}

struct NativeCase {
    const char* name;
    bool escape;
    std::uint32_t scan_code;
    std::uint32_t virtual_key;
    std::optional<std::string> key_str;
};

TEST(KeyNames, NativeCodesOverTheMacTable) {
    const std::vector<NativeCase> cases = {
        {"virtual key 96 is F5", false, 0, 96, "Key.f5"},
        {"a scan code in the table wins", false, 61, 12, "Key.alt_r"},
        {"a virtual key in the table", false, 200, 54, "Key.cmd_r"},
        {"another virtual key", false, 200, 0x41, "vk:65"},
        {"virtual key 0 and an unknown scan code", false, 200, 0, std::nullopt},
        {"Escape whatever its codes", true, 96, 96, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            native_key_to_key_str(c.escape, c.scan_code, c.virtual_key, MAC_NATIVE_KEY_TABLE()),
            c.key_str)
            << c.name;
    }
    EXPECT_EQ(_MAC_KEYCODE_TO_KEY_STR.size(), 24u);
}

// A keymap as an X server holds it: X keycode -> keysym at group 0, level 0 (the evdev "us"
// layout, and two keys of other layouts at keycodes that layout leaves free).
unsigned long sample_level0_keysym(std::uint32_t keycode) {
    static const std::map<std::uint32_t, unsigned long> keymap = {
        {9, 0xff1b},        // Escape
        {14, 0x35},         // 5
        {15, 0x36},         // 6
        {21, 0x3d},         // equal
        {23, 0xff09},       // Tab
        {38, 0x61},         // a
        {71, 0xffc2},       // F5
        {87, 0xff9c},       // KP_End: keypad 1 without NumLock
        {92, 0xfe03},       // ISO_Level3_Shift
        {108, 0xffea},      // Alt_R
        {134, 0xffec},      // Super_R
        {198, 0xffd1},      // F20
        {199, 0x010030a2},  // a Unicode keysym
    };
    const auto it = keymap.find(keycode);
    return it != keymap.end() ? it->second : 0;
}

// The virtual key is what Qt reports for the event: the keysym after NumLock, Caps Lock and
// Shift, which the X11 hook never sees. The key string must follow the keycode alone.
TEST(KeyNames, NativeCodesOverTheLinuxTable) {
    const NativeKeyTable table = linux_native_key_table(sample_level0_keysym);
    const std::vector<NativeCase> cases = {
        {"Alt_R", false, 108, 0xffea, "Key.alt_r"},
        {"ISO_Level3_Shift", false, 92, 0xfe03, "Key.alt_gr"},
        {"F5", false, 71, 0xffc2, "Key.f5"},
        {"F20", false, 198, 0xffd1, "Key.f20"},
        {"Super_R", false, 134, 0xffec, "Key.cmd_r"},
        {"a", false, 38, 0x61, "vk:97"},
        {"a with Caps Lock on (Qt reports A)", false, 38, 0x41, "vk:97"},
        {"keypad 1 with NumLock on (Qt reports KP_1)", false, 87, 0xffb1, "vk:65436"},
        {"Shift+Tab (Qt reports ISO_Left_Tab)", false, 23, 0xfe20, "Key.tab"},
        // keysym 61 is '=', which must not read as the legacy "vk:61" (the right Option key)
        {"the = key", false, 21, 0x3d, "char:="},
        {"the 6 key", false, 15, 0x36, "char:6"},
        {"the 5 key", false, 14, 0x35, "vk:53"},
        {"a Unicode keysym", false, 199, 0x010030a2, "vk:16789666"},
        {"a keycode without a keysym is not named by the virtual key", false, 200, 0xffb1,
         std::nullopt},
        {"no keycode at all", false, 0, 0x61, std::nullopt},
        {"Escape", true, 9, 0xff1b, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(native_key_to_key_str(c.escape, c.scan_code, c.virtual_key, table), c.key_str)
            << c.name;
    }
}

TEST(KeyNames, QtEventsGoThroughThePlatformTable) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0xff1b, 0);
    EXPECT_EQ(qt_event_to_key_str(escape), std::nullopt);
    QKeyEvent no_code(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, 0, 0, 0);
    EXPECT_EQ(qt_event_to_key_str(no_code), std::nullopt);
    // Keypad 1 with NumLock on: the event's scan code is read, its virtual key is not.
    QKeyEvent keypad_1(QEvent::KeyPress, Qt::Key_1, Qt::KeypadModifier, 87, 0xffb1, 0);
    EXPECT_EQ(qt_event_to_key_str(keypad_1, linux_native_key_table(sample_level0_keysym)),
              "vk:65436");
    EXPECT_EQ(qt_event_to_key_str(keypad_1, MAC_NATIVE_KEY_TABLE()), "vk:65457");
}

// The hook of each system and the capture of the settings window must name a key alike.
TEST(KeyNames, HookTablesAgreeWithTheCaptureTables) {
    for (const auto& [code, key_str] : _MAC_KEYCODE_TO_KEY_STR) {
        EXPECT_EQ(key_to_str(platform::mac_keys::hook_key(code)), key_str) << code;
    }
    EXPECT_EQ(platform::mac_keys::hook_key(0), HookKey::code(0));
    for (unsigned long keysym : {0xffeaUL, 0xfe03UL, 0xffc2UL, 0x61UL, 0x3dUL, 0x20UL, 0xe9UL}) {
        // A keymap whose every key has this keysym at level 0.
        const NativeKeyTable table =
            linux_native_key_table([keysym](std::uint32_t) { return keysym; });
        EXPECT_EQ(key_to_str(platform::linux_keys::hook_key(keysym)), table.by_scan_code(38))
            << keysym;
    }
}

TEST(LinuxKeyTable, NamedKeysCodesAndCharacters) {
    const std::vector<std::pair<unsigned long, HookKey>> cases = {
        {0xffe9, HookKey::named("alt")},
        {0xffea, HookKey::named("alt_r")},
        {0xfe03, HookKey::named("alt_gr")},
        {0xff7e, HookKey::named("alt_gr")},
        {0xffe3, HookKey::named("ctrl")},
        {0xffe5, HookKey::named("caps_lock")},
        {0xffbe, HookKey::named("f1")},
        {0xffd1, HookKey::named("f20")},
        {0xffd2, HookKey::code(0xffd2)},  // F21 has no name
        {0xff61, HookKey::named("print_screen")},
        {0xff1b, HookKey::named("esc")},
        {0x20, HookKey::named("space")},
        {0xff55, HookKey::named("page_up")},
        {0x61, HookKey::code(0x61, "a")},
        {0xe9, HookKey::code(0xe9, "é")},
        {0x01003042, HookKey::code(0x01003042, "あ")},
        {0x3d, HookKey::code(std::nullopt, "=")},
        {0x3e, HookKey::code(std::nullopt, ">")},
        {0x0, HookKey::code(std::nullopt)},
    };
    for (const auto& [keysym, key] : cases) {
        EXPECT_EQ(platform::linux_keys::hook_key(keysym), key) << keysym;
    }
}

TEST(MacKeyTable, ModifierFlagsTellPressFromRelease) {
    using platform::mac_keys::modifier_is_down;
    EXPECT_EQ(modifier_is_down(61, 0x80040), true);   // right Option down (with the Option bit)
    EXPECT_EQ(modifier_is_down(61, 0x80020), false);  // only the left one is down
    EXPECT_EQ(modifier_is_down(54, 0x100010), true);
    EXPECT_EQ(modifier_is_down(54, 0x0), false);
    EXPECT_EQ(modifier_is_down(96, 0x0), std::nullopt);  // F5 is not a modifier
}

}  // namespace
}  // namespace mirelo
