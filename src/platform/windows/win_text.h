#pragma once
// UTF-8 <-> UTF-16 conversion and readable Windows error texts for the Windows layer.

#include <windows.h>

#include <string>
#include <string_view>

namespace mirelo::platform::windows {

// Strict conversions: invalid UTF-8 or unpaired surrogates throw std::runtime_error.
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
// Invalid sequences become U+FFFD instead of failing (texts shown to the user).
std::wstring utf8_to_wide_lenient(std::string_view text);

// Whether the bytes are well-formed UTF-8 (NUL bytes included).
bool is_valid_utf8(std::string_view bytes);

// The system's message for a Windows error code, followed by " (error N)".
std::string windows_error_text(DWORD code);
// The same for an HRESULT, followed by " (HRESULT 0x........)".
std::string hresult_text(HRESULT result);

}  // namespace mirelo::platform::windows
