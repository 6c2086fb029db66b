#pragma once
// The key string: the textual form of one key, as the `hotkey` setting stores it ("Key.alt_r",
// "vk:65" or "char:a"), and the functions that make, normalise and display it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard_hook.h"

class QKeyEvent;

namespace mirelo {

using KeyStrTable = std::map<std::string, std::string, std::less<>>;

// Older stored values and the key strings they stand for (12 entries).
extern const KeyStrTable _LEGACY_KEY_ALIASES;
// macOS virtual key code -> key string (24 entries).
extern const std::map<int, std::string> _MAC_KEYCODE_TO_KEY_STR;
// Labels on every system other than Windows, tried first there (10 entries).
extern const KeyStrTable _MAC_DISPLAY_NAMES;
// Labels of the general table (26 entries).
extern const KeyStrTable _DISPLAY_NAMES;

// The key string after the legacy aliases; an empty value comes back unchanged.
std::string normalize_key_str(std::string_view key_str);

// The key string of a key object of the global keyboard hook.
std::string key_to_str(const platform::HookKey& key);

// Where a window key event's native codes name a key string: the system's own table.
struct NativeKeyTable {
    // Looked up first with the event's native scan code; empty when scan codes mean nothing here.
    std::function<std::optional<std::string>(std::uint32_t)> by_scan_code;
    // Looked up with the event's native virtual key; empty when the virtual key is never to be
    // read (then a key the scan code does not name has no key string).
    std::function<std::optional<std::string>(std::uint32_t)> by_virtual_key;
};

// The macOS key codes, for both the scan code and the virtual key.
const NativeKeyTable& MAC_NATIVE_KEY_TABLE();
// X11: the scan code is the X keycode, named by its level-0 keysym (`level0_keysym`, 0 for none)
// exactly as the X11 hook names it. Qt's native virtual key is not read: it is the keysym that
// NumLock and Caps Lock chose (keypad 1 reads KP_1 with NumLock on, the hook reports KP_End).
NativeKeyTable linux_native_key_table(std::function<unsigned long(std::uint32_t)> level0_keysym);
// The X11 table over the keymap of the X server the hook listens to.
const NativeKeyTable& LINUX_NATIVE_KEY_TABLE();
// The table of the system being built.
const NativeKeyTable& platform_native_key_table();

// The key string of a window key event given as its codes: nothing for Escape and for keys
// without a usable code.
std::optional<std::string> native_key_to_key_str(bool is_escape, std::uint32_t native_scan_code,
                                                 std::uint32_t native_virtual_key,
                                                 const NativeKeyTable& table);

// The key string of a Qt key event, over the platform's native table or the given one.
std::optional<std::string> qt_event_to_key_str(const QKeyEvent& event);
std::optional<std::string> qt_event_to_key_str(const QKeyEvent& event, const NativeKeyTable& table);

// Labels a Linux PC keyboard adds to the general table (the Super keys, the named keys the X11
// hook reports that the general table lacks).
extern const KeyStrTable _LINUX_DISPLAY_NAMES;

// The label of a key string, by the Windows rules or by those of every other system.
std::string str_to_display(std::string_view key_str, bool windows_rules);
// The label on a Linux desktop: the general table with the Linux additions; a key code, which
// the X11 hook takes from the keysym, as the character that keysym types ("vk:97" is "A").
std::string str_to_linux_display(std::string_view key_str);
// The label by the rules of the system being built (Linux: str_to_linux_display).
std::string str_to_display(std::string_view key_str);

}  // namespace mirelo
