/*
 * Overwrites each sufficiently long secret in its own copy of the text, one secret after another.
 */
#include "base/secret_mask.h"

#include <string_view>

namespace mirelo {

std::string mask_secrets(std::string text, std::span<const std::string> secrets) {
    const std::string_view mask(SECRET_MASK);
    for (const std::string& secret : secrets) {
        if (secret.size() < MIN_MASKED_SECRET_LENGTH) {
            continue;
        }
        // The search resumes behind the inserted mask, so a replacement is not scanned again.
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + mask.size())) {
            text.replace(at, secret.size(), mask);
        }
    }
    return text;
}

}  // namespace mirelo
