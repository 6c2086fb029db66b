#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/popups.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {

namespace {

constexpr UINT kInfoType = 64;   // MB_OK | MB_ICONINFORMATION
constexpr UINT kErrorType = 16;  // MB_OK | MB_ICONERROR
static_assert(kInfoType == (MB_OK | MB_ICONINFORMATION));
static_assert(kErrorType == (MB_OK | MB_ICONERROR));

void show_message_box(const std::string& title, const std::string& message, UINT type) {
    // A text that is not UTF-8 still gets its pop-up, with replacement characters.
    const std::wstring wide_title = windows::utf8_to_wide_lenient(title);
    const std::wstring wide_message = windows::utf8_to_wide_lenient(message);
    // Without a desktop the call fails at once (Wine without a display returns -1).
    if (MessageBoxW(nullptr, wide_message.c_str(), wide_title.c_str(), type) <= 0) {
        throw std::runtime_error("MessageBoxW failed: " +
                                 windows::windows_error_text(GetLastError()));
    }
}

}  // namespace

void show_info_popup(const std::string& title, const std::string& message) {
    show_message_box(title, message, kInfoType);
}

void show_error_popup(const std::string& title, const std::string& message) {
    show_message_box(title, message, kErrorType);
}

void play_beep(int frequency_hz, int duration_ms) {
    // Beep returns only when the sound has ended; the caller (the hotkey thread) must not wait.
    const auto frequency = static_cast<DWORD>(std::max(frequency_hz, 0));
    const auto duration = static_cast<DWORD>(std::max(duration_ms, 0));
    try {
        std::thread([frequency, duration] { Beep(frequency, duration); }).detach();
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("cannot start the beep thread: ") + e.what());
    }
}

}  // namespace mirelo::platform
