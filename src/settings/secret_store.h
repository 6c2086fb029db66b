#pragma once
// Where API keys live outside the settings file: encrypted companions inside the file (Windows
// data protection) or the OS credential store (service "Mirelo", account = the key's name).

#include <memory>
#include <string>

namespace mirelo {

struct SecretRead {
    bool ok = false;
    std::string value;  // "" when there is no entry
    std::string error;
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // true: keys travel in the file as companions (encrypt/decrypt); false: read/write.
    virtual bool uses_companions() const = 0;

    virtual SecretRead read(const std::string& key_name) = 0;
    // true on success; false with the reason in `error`.
    virtual bool write(const std::string& key_name, const std::string& value,
                       std::string& error) = 0;

    // Companion text of a key; throw std::runtime_error on failure.
    virtual std::string encrypt(const std::string& plain) = 0;
    virtual std::string decrypt(const std::string& companion) = 0;
};

// DPAPI companions on Windows, the credential store (QtKeychain) elsewhere.
std::shared_ptr<SecretStore> create_secret_store();

}  // namespace mirelo
