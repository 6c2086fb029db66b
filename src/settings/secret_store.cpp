/*
 * Chooses the key storage at compile time: encrypted companions on Windows, the credential store
 * on other systems.
 */
#include "settings/secret_store.h"

#include "settings/dpapi_secret_store.h"
#include "settings/keychain_secret_store.h"

namespace mirelo {

std::shared_ptr<SecretStore> create_secret_store() {
#ifdef _WIN32
    return std::make_shared<DpapiSecretStore>();
#else
    return std::make_shared<KeychainSecretStore>();
#endif
}

}  // namespace mirelo
