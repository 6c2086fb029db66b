/*
 * Exercises the API key encryption against the real Windows data protection calls. Text goes in as
 * UTF-8, becomes a protected blob and comes out as base64, and decryption walks the same path
 * backwards, throwing std::runtime_error when a stage rejects its input. Some tests build or open
 * blobs with the system functions directly, and others pass in a DpapiCalls object whose function
 * members record the arguments or force a failure.
 */
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dpapi.h"
#include "platform/windows/base64.h"
#include "platform/windows/dpapi_calls.h"

namespace mirelo::platform {
namespace {

using windows::base64_decode;
using windows::base64_encode;

TEST(Dpapi, RoundTripsKeysAndUtf8Text) {
    // The explicit length 8 keeps the NUL and the three characters after it; built from the bare
    // literal, the string would end after "with".
    const std::string texts[] = {
        "gsk_0123456789abcdefABCDEF",
        "日本語のキー",
        std::string("with\0nul", 8),
        std::string(4096, 'k'),
    };
    for (const std::string& text : texts) {
        const std::string protected_text = dpapi_encrypt(text);
        EXPECT_NE(protected_text, text);
        EXPECT_TRUE(base64_decode(protected_text).has_value()) << "standard base64 expected";
        EXPECT_EQ(dpapi_decrypt(protected_text), text);
    }
}

TEST(Dpapi, TheEmptyTextStaysEmpty) {
    EXPECT_EQ(dpapi_encrypt(""), "");
    EXPECT_EQ(dpapi_decrypt(""), "");
}

// Protecting the same text twice gives different blobs, so stored values can't be compared to find
// out whether two keys are equal. Only the decrypted texts can.
TEST(Dpapi, TwoEncryptionsDifferAndBothDecrypt) {
    const std::string first = dpapi_encrypt("sk-same-key");
    const std::string second = dpapi_encrypt("sk-same-key");
    EXPECT_NE(first, second);
    EXPECT_EQ(dpapi_decrypt(first), "sk-same-key");
    EXPECT_EQ(dpapi_decrypt(second), "sk-same-key");
}

TEST(Dpapi, BadInputFailsInsteadOfGivingAWrongKey) {
    const std::string blob = *base64_decode(dpapi_encrypt("sk-secret"));
    std::string flipped = blob;
    // XOR with 0x40 flips one bit, so the byte is sure to differ whatever its value was. The
    // length stays the same, unlike in the truncated case.
    flipped[flipped.size() - 5] = static_cast<char>(flipped[flipped.size() - 5] ^ 0x40);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"bad base64", "not base64!"},
        {"truncated blob", base64_encode(blob.substr(0, blob.size() / 2))},
        {"junk bytes", base64_encode("this is no protected data at all")},
        {"one byte changed", base64_encode(flipped)},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(dpapi_decrypt(c.text), std::runtime_error) << c.name;
    }
}

TEST(Dpapi, DecryptedBytesThatAreNotUtf8Fail) {
    // The bytes FF and FE never occur in UTF-8. The blob made from them is genuine, so the system
    // call can decrypt it and the failure has to come from looking at the plaintext.
    const std::string not_utf8("\xff\xfe key", 6);
    DATA_BLOB input{static_cast<DWORD>(not_utf8.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(not_utf8.data()))};
    DATA_BLOB output{};
    ASSERT_TRUE(CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output));
    // The bytes are copied into a string first, because LocalFree ends the life of the buffer that
    // the system call allocated.
    const std::string text =
        base64_encode(std::string(reinterpret_cast<char*>(output.pbData), output.cbData));
    LocalFree(output.pbData);
    EXPECT_THROW(dpapi_decrypt(text), std::runtime_error);
}

// The arguments below are what binds the blob to the user account and names it; Wine ignores
// the flags, so they are checked at the call itself.
TEST(Dpapi, CallsTheSystemWithTheDescriptionNoEntropyAndFlagsZero) {
    // The defaults are the opposite of what the test expects, so a callback that never ran fails
    // the checks instead of passing them by accident.
    struct Seen {
        std::wstring description;
        bool entropy = true;
        bool prompt = true;
        DWORD flags = 99;
        bool description_out = true;
    } protect_seen, unprotect_seen;
    windows::DpapiCalls calls;
    calls.protect = [&](DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out) {
        // A null description becomes an empty string, since building a wstring from a null pointer
        // is undefined. For the entropy and the prompt only the presence of a pointer is recorded.
        protect_seen = {description ? description : L"", entropy != nullptr, prompt != nullptr,
                        flags, false};
        // Forwarding to the real function yields a real blob, which lets the decryption below
        // succeed and the round trip be checked as well.
        return CryptProtectData(in, description, entropy, reserved, prompt, flags, out);
    };
    calls.unprotect = [&](DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved,
                          CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out) {
        unprotect_seen = {L"", entropy != nullptr, prompt != nullptr, flags,
                          description != nullptr};
        return CryptUnprotectData(in, description, entropy, reserved, prompt, flags, out);
    };
    const std::string text = windows::dpapi_encrypt_with(calls, "gsk_key");
    EXPECT_EQ(windows::dpapi_decrypt_with(calls, text), "gsk_key");

    EXPECT_EQ(protect_seen.description, L"Mirelo API key");
    EXPECT_FALSE(protect_seen.entropy);
    EXPECT_FALSE(protect_seen.prompt);
    EXPECT_EQ(protect_seen.flags, 0u);
    EXPECT_FALSE(unprotect_seen.entropy);
    EXPECT_FALSE(unprotect_seen.prompt);
    EXPECT_EQ(unprotect_seen.flags, 0u);
    EXPECT_FALSE(unprotect_seen.description_out);
}

TEST(Dpapi, BlobsInteroperateWithPlainSystemCalls) {
    // Ours decrypts with the system call and carries the description...
    const std::string blob = *base64_decode(dpapi_encrypt("キー"));
    DATA_BLOB input{static_cast<DWORD>(blob.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB output{};
    LPWSTR description = nullptr;
    ASSERT_TRUE(CryptUnprotectData(&input, &description, nullptr, nullptr, nullptr, 0, &output));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output.pbData), output.cbData), "キー");
    EXPECT_STREQ(description, L"Mirelo API key");
    // The system allocates the data and the description separately, so each needs its own
    // LocalFree.
    LocalFree(output.pbData);
    LocalFree(description);

    // ...and a blob made by the system call with flags 0 decrypts with ours.
    const std::string plain = "sk-from-elsewhere";
    DATA_BLOB plain_blob{static_cast<DWORD>(plain.size()),
                         reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB made{};
    // The description "x" differs from the one our encryption writes, which shows that decryption
    // doesn't depend on it.
    ASSERT_TRUE(CryptProtectData(&plain_blob, L"x", nullptr, nullptr, nullptr, 0, &made));
    const std::string text =
        base64_encode(std::string(reinterpret_cast<char*>(made.pbData), made.cbData));
    LocalFree(made.pbData);
    EXPECT_EQ(dpapi_decrypt(text), plain);
}

TEST(Dpapi, AFailingSystemCallReportsTheWindowsError) {
    windows::DpapiCalls calls;
    calls.protect = [](DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                       DATA_BLOB*) {
        // ERROR_ACCESS_DENIED is 5, which is where the "(error 5)" expected in the message comes
        // from.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    // The exception is caught by hand because its text is examined; a different exception type
    // would escape and fail the test.
    try {
        windows::dpapi_encrypt_with(calls, "k");
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("CryptProtectData failed"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("(error 5)"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace mirelo::platform
