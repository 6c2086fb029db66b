#pragma once
// Windows data protection of API keys, bound to the current user account.

#include <string>

namespace mirelo::platform {

// UTF-8 text -> standard base64 of the CryptProtectData blob ("" for ""). Throws
// std::runtime_error with the Windows error on failure.
std::string dpapi_encrypt(const std::string& text);
// The inverse; throws std::runtime_error on bad base64, refused decryption or bad UTF-8.
std::string dpapi_decrypt(const std::string& text);

}  // namespace mirelo::platform
