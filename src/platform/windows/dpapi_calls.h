#pragma once
// The two data-protection calls the key encryption makes, as a seam: the program uses the system
// functions; tests wrap them to check the arguments that the system would ignore under Wine.

#include <windows.h>

#include <wincrypt.h>

#include <functional>
#include <string>

namespace mirelo::platform::windows {

struct DpapiCalls {
    std::function<BOOL(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                       DATA_BLOB*)>
        protect = CryptProtectData;
    std::function<BOOL(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                       DATA_BLOB*)>
        unprotect = CryptUnprotectData;
};

// The description stored in every blob.
inline constexpr wchar_t kDpapiDescription[] = L"Mirelo API key";

std::string dpapi_encrypt_with(const DpapiCalls& calls, const std::string& text);
std::string dpapi_decrypt_with(const DpapiCalls& calls, const std::string& text);

}  // namespace mirelo::platform::windows
