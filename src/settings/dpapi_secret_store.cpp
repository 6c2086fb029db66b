/*
 * Implements the secret store for keys that travel as encrypted text: encrypting and decrypting go
 * straight to the DPAPI layer, while reading or writing by name is refused with a fixed reason.
 */
#include "settings/dpapi_secret_store.h"

#include "platform/dpapi.h"

namespace mirelo {

SecretRead DpapiSecretStore::read(const std::string&) {
    // `ok` is false, so the empty value cannot pass for a missing key.
    return {false, {}, "keys are kept as companions in the settings file"};
}

bool DpapiSecretStore::write(const std::string&, const std::string&, std::string& error) {
    error = "keys are kept as companions in the settings file";
    return false;
}

std::string DpapiSecretStore::encrypt(const std::string& plain) {
    return platform::dpapi_encrypt(plain);
}

std::string DpapiSecretStore::decrypt(const std::string& companion) {
    return platform::dpapi_decrypt(companion);
}

// The Windows build keeps its keys as companions.
std::shared_ptr<SecretStore> create_secret_store() {
    return std::make_shared<DpapiSecretStore>();
}

}  // namespace mirelo
