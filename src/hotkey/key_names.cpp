#include "hotkey/key_names.h"

#include <charconv>
#include <system_error>

#include <QKeyEvent>
#include <QString>

#include "platform/platform.h"
#include "platform/portable/linux_key_table.h"
#include "platform/x11_keymap.h"

namespace mirelo {

// No value on the right appears as a key on the left, so one lookup is enough and normalising
// twice changes nothing. A new entry should keep that.
const KeyStrTable _LEGACY_KEY_ALIASES = {
    {"vk:54", "Key.cmd_r"},       {"vk:55", "Key.cmd"},     {"vk:56", "Key.shift"},
    {"vk:57", "Key.caps_lock"},   {"vk:58", "Key.alt"},     {"vk:59", "Key.ctrl"},
    {"vk:60", "Key.shift_r"},     {"vk:61", "Key.alt_r"},   {"vk:62", "Key.ctrl_r"},
    {"Key.shift_l", "Key.shift"}, {"Key.alt_l", "Key.alt"}, {"Key.ctrl_l", "Key.ctrl"},
};

// Codes 54 to 62 repeat the "vk:" aliases above, so code 61 and the text "vk:61" both become
// "Key.alt_r". A change to one table has to be made in the other.
const std::map<int, std::string> _MAC_KEYCODE_TO_KEY_STR = {
    {54, "Key.cmd_r"},  {55, "Key.cmd"},  {56, "Key.shift"},   {57, "Key.caps_lock"},
    {58, "Key.alt"},    {59, "Key.ctrl"}, {60, "Key.shift_r"}, {61, "Key.alt_r"},
    {62, "Key.ctrl_r"}, {122, "Key.f1"},  {120, "Key.f2"},     {99, "Key.f3"},
    {118, "Key.f4"},    {96, "Key.f5"},   {97, "Key.f6"},      {98, "Key.f7"},
    {100, "Key.f8"},    {101, "Key.f9"},  {109, "Key.f10"},    {103, "Key.f11"},
    {111, "Key.f12"},   {105, "Key.f13"}, {107, "Key.f14"},    {113, "Key.f15"},
};

const KeyStrTable _MAC_DISPLAY_NAMES = {
    {"Key.alt", "Left Option (⌥)"},      {"Key.alt_r", "Right Option (⌥)"},
    {"Key.alt_gr", "Right Option (⌥)"},  {"Key.ctrl", "Left Control (⌃)"},
    {"Key.ctrl_r", "Right Control (⌃)"}, {"Key.shift", "Left Shift (⇧)"},
    {"Key.shift_r", "Right Shift (⇧)"},  {"Key.cmd", "Left Command (⌘)"},
    {"Key.cmd_r", "Right Command (⌘)"},  {"Key.caps_lock", "Caps Lock"},
};

const KeyStrTable _LINUX_DISPLAY_NAMES = {
    {"Key.cmd", "Left Super"},
    {"Key.cmd_r", "Right Super"},
    {"Key.caps_lock", "Caps Lock"},
    {"Key.menu", "Menu"},
    {"Key.num_lock", "Num Lock"},
    {"Key.esc", "Esc"},
    {"Key.space", "Space"},
    {"Key.enter", "Enter"},
    {"Key.tab", "Tab"},
    {"Key.backspace", "Backspace"},
    {"Key.delete", "Delete"},
    {"Key.home", "Home"},
    {"Key.end", "End"},
    {"Key.page_up", "Page Up"},
    {"Key.page_down", "Page Down"},
    {"Key.up", "Up"},
    {"Key.down", "Down"},
    {"Key.left", "Left"},
    {"Key.right", "Right"},
    {"Key.f16", "F16"},
    {"Key.f17", "F17"},
    {"Key.f18", "F18"},
    {"Key.f19", "F19"},
    {"Key.f20", "F20"},
};

namespace {

// Key.cmd and Key.caps_lock have no label here, so under the Windows rules they are shown as the
// plain key string.
KeyStrTable general_display_names() {
    KeyStrTable table = {
        {"Key.alt", "Left Alt"},
        {"Key.alt_r", "Right Alt"},
        {"Key.alt_gr", "Right Alt (AltGr)"},
        {"Key.ctrl", "Left Ctrl"},
        {"Key.ctrl_r", "Right Ctrl"},
        {"Key.shift", "Left Shift"},
        {"Key.shift_r", "Right Shift"},
        {"Key.scroll_lock", "ScrollLock"},
        {"Key.pause", "Pause"},
        {"Key.insert", "Insert"},
        {"Key.print_screen", "PrintScreen"},
    };
    for (int n = 1; n <= 15; ++n) {
        table.emplace("Key.f" + std::to_string(n), "F" + std::to_string(n));
    }
    return table;
}

constexpr std::string_view kVkPrefix = "vk:";
constexpr std::string_view kCharPrefix = "char:";
constexpr std::string_view kNamedPrefix = "Key.";

std::optional<std::string> lookup(const KeyStrTable& table, std::string_view key) {
    // The table's std::less<> comparator lets find() take the string_view directly, without
    // building a std::string.
    if (auto it = table.find(key); it != table.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<std::string> mac_key_code(std::uint32_t code) {
    if (auto it = _MAC_KEYCODE_TO_KEY_STR.find(static_cast<int>(code));
        it != _MAC_KEYCODE_TO_KEY_STR.end()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace

const KeyStrTable _DISPLAY_NAMES = general_display_names();

std::string normalize_key_str(std::string_view key_str) {
    if (key_str.empty()) {
        return std::string(key_str);
    }
    return lookup(_LEGACY_KEY_ALIASES, key_str).value_or(std::string(key_str));
}

// The name wins over the code and the code over the character: a key with code 65 and character
// "a" becomes "vk:65", not "char:a". A code can still end as a name, as 61 becomes "vk:61" and
// then "Key.alt_r".
std::string key_to_str(const platform::HookKey& key) {
    if (key.is_named()) {
        return normalize_key_str(std::string(kNamedPrefix) + key.name);
    }
    if (key.vk) {
        return normalize_key_str(std::string(kVkPrefix) + std::to_string(*key.vk));
    }
    if (key.character) {
        return std::string(kCharPrefix) + *key.character;
    }
    // A key with neither code nor character: a form no other key string can take.
    return "unknown:";
}

// Both lookups share one function. A scan code missing from the macOS table, such as 0, gives
// nothing, and the search goes on to the virtual key.
const NativeKeyTable& MAC_NATIVE_KEY_TABLE() {
    static const NativeKeyTable table{mac_key_code, mac_key_code};
    return table;
}

NativeKeyTable linux_native_key_table(std::function<unsigned long(std::uint32_t)> level0_keysym) {
    return NativeKeyTable{
        [level0_keysym =
             std::move(level0_keysym)](std::uint32_t keycode) -> std::optional<std::string> {
            const unsigned long keysym = level0_keysym(keycode);
            if (keysym == 0) {
                return std::nullopt;
            }
            // Goes through key_to_str as the hook's keys do, so the window and the hook cannot
            // drift apart in spelling.
            return key_to_str(platform::linux_keys::hook_key(keysym));
        },
        {},
    };
}

const NativeKeyTable& LINUX_NATIVE_KEY_TABLE() {
    static const NativeKeyTable table = linux_native_key_table(platform::x11_level0_keysym);
    return table;
}

const NativeKeyTable& platform_native_key_table() {
    return platform::is_linux() ? LINUX_NATIVE_KEY_TABLE() : MAC_NATIVE_KEY_TABLE();
}

std::optional<std::string> native_key_to_key_str(bool is_escape, std::uint32_t native_scan_code,
                                                 std::uint32_t native_virtual_key,
                                                 const NativeKeyTable& table) {
    // Escape is refused before any lookup, so it cannot become a key string even when its codes
    // would name one.
    if (is_escape) {
        return std::nullopt;
    }
    if (table.by_scan_code) {
        if (auto key_str = table.by_scan_code(native_scan_code)) {
            return key_str;
        }
    }
    if (table.by_virtual_key) {
        if (auto key_str = table.by_virtual_key(native_virtual_key)) {
            return key_str;
        }
    }
    // Reached when neither table names the key. With the macOS table, scan code 0 and virtual key
    // 5 give "vk:5", while virtual key 0 counts as no code. A table without by_virtual_key, like
    // the X11 one, makes no "vk:" string, because that number would not match what the hook
    // reports.
    if (table.by_virtual_key && native_virtual_key != 0) {
        return normalize_key_str(std::string(kVkPrefix) + std::to_string(native_virtual_key));
    }
    return std::nullopt;
}

std::optional<std::string> qt_event_to_key_str(const QKeyEvent& event) {
    return qt_event_to_key_str(event, platform_native_key_table());
}

std::optional<std::string> qt_event_to_key_str(const QKeyEvent& event,
                                               const NativeKeyTable& table) {
    return native_key_to_key_str(event.key() == Qt::Key_Escape, event.nativeScanCode(),
                                 event.nativeVirtualKey(), table);
}

// Tries the tables first and then the prefix: "vk:58" normalises to "Key.alt" and shows "Left Alt"
// by the Windows rules or "Left Option (⌥)" by the others, "vk:65" shows "VK 65" and "char:a"
// shows "A". A string that fits none of these is shown as it is.
std::string str_to_display(std::string_view key_str, bool windows_rules) {
    const std::string key = normalize_key_str(key_str);
    if (!windows_rules) {
        if (auto label = lookup(_MAC_DISPLAY_NAMES, key)) {
            return *label;
        }
    }
    if (auto label = lookup(_DISPLAY_NAMES, key)) {
        return *label;
    }
    const std::string_view view = key;
    if (view.starts_with(kVkPrefix)) {
        return "VK " + std::string(view.substr(kVkPrefix.size()));
    }
    if (view.starts_with(kCharPrefix)) {
        // QString upper-cases whole Unicode characters, so "char:é" shows "É"; working byte by
        // byte would not change it properly.
        return QString::fromStdString(std::string(view.substr(kCharPrefix.size())))
            .toUpper()
            .toStdString();
    }
    return key;
}

std::string str_to_linux_display(std::string_view key_str) {
    const std::string key = normalize_key_str(key_str);
    if (auto label = lookup(_LINUX_DISPLAY_NAMES, key)) {
        return *label;
    }
    const std::string_view view = key;
    if (view.starts_with(kVkPrefix)) {
        unsigned long keysym = 0;
        const std::string_view digits = view.substr(kVkPrefix.size());
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), keysym);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            if (auto character = platform::linux_keys::keysym_character(keysym)) {
                return QString::fromStdString(*character).toUpper().toStdString();
            }
        }
    }
    return str_to_display(key, true);
}

std::string str_to_display(std::string_view key_str) {
    if (platform::is_linux()) {
        return str_to_linux_display(key_str);
    }
    return str_to_display(key_str, platform::is_windows());
}

}  // namespace mirelo
