/*
 * Converts text between UTF-8 and UTF-16 through the Win32 API and turns Windows error codes into
 * one-line messages. Each conversion makes two calls with the same input, one that only measures
 * the result and one that fills a string of that size. The error functions fetch the system's own
 * text, convert it with the strict wide-to-UTF-8 function and append the numeric code, so the code
 * is shown even when the system has no text for it.
 */
#include "platform/windows/win_text.h"

#include <climits>
#include <cstdio>
#include <stdexcept>

namespace mirelo::platform::windows {

namespace {

int checked_length(size_t size) {
    // The Win32 converters take lengths as int; a bigger size would turn negative or wrap in the
    // cast.
    if (size > static_cast<size_t>(INT_MAX)) {
        throw std::runtime_error("text too long to convert");
    }
    return static_cast<int>(size);
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to memory of its own in
    // `buffer`, hence the cast of its address. IGNORE_INSERTS leaves placeholders such as %1 as
    // they are, because no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length != 0 && buffer != nullptr) {
        message.assign(buffer, length);
    }
    // The text was copied above, so the system's buffer can go; LocalFree accepts null, which
    // covers a failed lookup.
    LocalFree(buffer);
    // System messages usually end in ".\r\n"; without this the code appended by the callers would
    // land on a new line.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    try {
        // A failed conversion becomes an empty message, so the callers still report the bare code
        // instead of throwing.
        return wide_to_utf8(message);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::wstring utf8_to_wide(std::string_view text) {
    // Win32 rejects a length of 0, so without this an empty text would be reported as invalid
    // UTF-8.
    if (text.empty()) {
        return {};
    }
    const int length = checked_length(text.size());
    // Because the length is explicit, no terminator is needed or counted and NUL characters inside
    // the text are kept.
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        throw std::runtime_error("invalid UTF-8 text");
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed);
    return wide;
}

std::wstring utf8_to_wide_lenient(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = checked_length(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = checked_length(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        throw std::runtime_error("invalid UTF-16 text");
    }
    std::string utf8(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, utf8.data(), needed,
                        nullptr, nullptr);
    return utf8;
}

bool is_valid_utf8(std::string_view bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::string windows_error_text(DWORD code) {
    std::string message = system_message(code);
    const std::string suffix = "(error " + std::to_string(code) + ")";
    return message.empty() ? suffix : message + " " + suffix;
}

std::string hresult_text(HRESULT result) {
    char hex[16];
    // Ten characters and the terminator fit easily: access denied prints as 0x80070005.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
    std::string message = system_message(static_cast<DWORD>(result));
    const std::string suffix = std::string("(HRESULT ") + hex + ")";
    return message.empty() ? suffix : message + " " + suffix;
}

}  // namespace mirelo::platform::windows
