#include "settings/dpapi_secret_store.h"

#ifdef _WIN32

#include "platform/dpapi.h"

namespace mirelo {

SecretRead DpapiSecretStore::read(const std::string&) {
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

}  // namespace mirelo

#endif
