#pragma once
// Standard base64 (RFC 4648 alphabet, with padding), as the settings file stores protected keys.

#include <optional>
#include <string>
#include <string_view>

namespace mirelo::platform::windows {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nothing when the text is not canonical padded base64. Line breaks and
// spaces (a hand-wrapped value) are skipped; every other character outside the alphabet fails.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace mirelo::platform::windows
