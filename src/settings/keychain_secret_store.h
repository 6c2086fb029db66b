#pragma once
// The OS credential store (macOS Keychain, the Secret Service on Linux) through QtKeychain.

#include <chrono>
#include <string>

#include "settings/secret_store.h"

namespace mirelo {

// QtKeychain's jobs are asynchronous; each one runs here in a local event loop with a bounded
// wait, because a locked keyring may show an unlock prompt that waits for the user. A time-out
// counts as a failure, so a key that was never delivered is never taken for an empty one. There
// is no insecure fallback. Needs a QCoreApplication (the program creates its QApplication before
// the settings store); without one every read and write fails with that reason.
//
// A read that the store answers with "no such entry" although the entry exists in a locked
// collection (its unlock prompt was cancelled, or could not be shown) fails with
// LOCKED_ENTRY_NOT_READ instead of reading as "no key".
class KeychainSecretStore final : public SecretStore {
  public:
    static constexpr const char* SERVICE = "Mirelo";
    static constexpr const char* LOCKED_ENTRY_NOT_READ =
        "the key store is locked and was not unlocked (its unlock prompt was cancelled or could "
        "not be shown): the stored key was not read";

    explicit KeychainSecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                 std::string service = SERVICE);

    bool uses_companions() const override { return false; }
    SecretRead read(const std::string& key_name) override;
    bool write(const std::string& key_name, const std::string& value, std::string& error) override;
    // Companions are not used with a credential store; both throw std::logic_error.
    std::string encrypt(const std::string& plain) override;
    std::string decrypt(const std::string& companion) override;

  private:
    std::chrono::milliseconds timeout_;
    std::string service_;
};

}  // namespace mirelo
