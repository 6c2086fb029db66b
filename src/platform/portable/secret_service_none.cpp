#include "platform/secret_service.h"

namespace mirelo::platform {

std::optional<bool> credential_entry_is_locked(const std::string&, const std::string&) {
    return std::nullopt;
}

}  // namespace mirelo::platform
