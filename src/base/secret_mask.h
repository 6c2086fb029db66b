#pragma once
// Hides secrets inside text that is logged, shown or kept: a service may quote the key it was
// given in its answer, and that answer travels into the log, the status window and the history.

#include <cstddef>
#include <span>
#include <string>

namespace mirelo {

// What stands in for a secret.
inline constexpr const char* SECRET_MASK = "***";
// A shorter value is not searched for: it would hide ordinary words, and no real key is so short.
inline constexpr std::size_t MIN_MASKED_SECRET_LENGTH = 8;

// `text` with every occurrence of each secret of at least MIN_MASKED_SECRET_LENGTH bytes replaced
// by SECRET_MASK.
std::string mask_secrets(std::string text, std::span<const std::string> secrets);

}  // namespace mirelo
