#pragma once
// Windows: API keys travel inside the settings file as data-protection companions, bound to the
// current user account.

#include <string>

#include "settings/secret_store.h"

namespace mirelo {

class DpapiSecretStore final : public SecretStore {
  public:
    bool uses_companions() const override { return true; }
    // The companions carry the keys; there is no separate store to read or write.
    SecretRead read(const std::string& key_name) override;
    bool write(const std::string& key_name, const std::string& value, std::string& error) override;
    std::string encrypt(const std::string& plain) override;
    std::string decrypt(const std::string& companion) override;
};

}  // namespace mirelo
