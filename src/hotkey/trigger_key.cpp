#include "hotkey/trigger_key.h"

#include <charconv>
#include <string>

#include "hotkey/key_names.h"

namespace mirelo {

platform::HookKey hook_key_for(std::string_view key_str) {
    const std::string normalized = normalize_key_str(key_str);
    const std::string_view text(normalized);
    if (text.size() > 4 && text.substr(0, 4) == "Key.") {
        return platform::HookKey::named(std::string(text.substr(4)));
    }
    if (text.size() > 3 && text.substr(0, 3) == "vk:") {
        int vk = 0;
        const std::string_view digits = text.substr(3);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), vk);
        // The whole rest must be a number that fits an int: "vk:65" gives code 65, while "vk:65x"
        // or an overflowing number ends as the empty key.
        if (error == std::errc() && end == digits.data() + digits.size()) {
            return platform::HookKey::code(vk);
        }
    }
    if (text.size() > 5 && text.substr(0, 5) == "char:") {
        return platform::HookKey::code(std::nullopt, std::string(text.substr(5)));
    }
    return platform::HookKey{};
}

bool names_a_key(std::string_view key_str) {
    return key_to_str(hook_key_for(key_str)) != key_to_str(platform::HookKey{});
}

}  // namespace mirelo
