/*
 * Protects strings with the Windows data-protection functions and carries the result as base64
 * text. The two public functions pass a default DpapiCalls, hence the system's own functions, to
 * the variants that hold the logic. Empty text stays empty in both directions without a system
 * call. Other failures, from bad base64 to a refused decryption or a result that is not UTF-8,
 * reach the caller as exceptions.
 */
#include <windows.h>

#include <wincrypt.h>

#include <stdexcept>

#include "platform/dpapi.h"
#include "platform/windows/base64.h"
#include "platform/windows/dpapi_calls.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {

namespace windows {

namespace {

constexpr DWORD kFlags = 0;  // bound to the current user account

// The blob borrows the string's buffer, so the string must outlive the call and stay unchanged
// during it. The const_cast is there because DATA_BLOB has only a non-const pointer; the calls
// just read their input.
DATA_BLOB blob_of(const std::string& bytes) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Copies the system's output buffer and frees it, also when the copy throws.
std::string take_output(DATA_BLOB& output) {
    // The returned string is built before this destructor runs, so the bytes are copied out before
    // LocalFree releases them.
    struct Release {
        DATA_BLOB& blob;
        ~Release() { LocalFree(blob.pbData); }
    } release{output};
    return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

// cbData is a 32-bit count. Without this check the cast in blob_of would cut a larger size down,
// and only part of the data would be processed.
void check_size(const std::string& bytes) {
    if (bytes.size() > 0xFFFFFFFFu) {
        throw std::runtime_error("data too large to protect");
    }
}

}  // namespace

std::string dpapi_encrypt_with(const DpapiCalls& calls, const std::string& text) {
    if (text.empty()) {
        return {};
    }
    check_size(text);
    DATA_BLOB input = blob_of(text);
    DATA_BLOB output{};
    if (!calls.protect(&input, kDpapiDescription, nullptr, nullptr, nullptr, kFlags, &output)) {
        throw std::runtime_error("CryptProtectData failed: " + windows_error_text(GetLastError()));
    }
    return base64_encode(take_output(output));
}

std::string dpapi_decrypt_with(const DpapiCalls& calls, const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const std::optional<std::string> blob = base64_decode(text);
    if (!blob) {
        throw std::runtime_error("the protected key is not valid base64");
    }
    // Text made only of whitespace is not empty, yet it decodes to no bytes; it is treated like
    // empty text.
    if (blob->empty()) {
        return {};
    }
    check_size(*blob);
    DATA_BLOB input = blob_of(*blob);
    DATA_BLOB output{};
    if (!calls.unprotect(&input, nullptr, nullptr, nullptr, nullptr, kFlags, &output)) {
        throw std::runtime_error("CryptUnprotectData failed: " +
                                 windows_error_text(GetLastError()));
    }
    std::string plain = take_output(output);
    if (!is_valid_utf8(plain)) {
        throw std::runtime_error("the decrypted key is not valid UTF-8");
    }
    return plain;
}

}  // namespace windows

std::string dpapi_encrypt(const std::string& text) {
    return windows::dpapi_encrypt_with(windows::DpapiCalls{}, text);
}

std::string dpapi_decrypt(const std::string& text) {
    return windows::dpapi_decrypt_with(windows::DpapiCalls{}, text);
}

}  // namespace mirelo::platform
