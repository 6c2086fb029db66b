#pragma once
// Blocking pop-ups shown before any window exists, and the short feedback sound.

#include <string>

namespace mirelo::platform {

// Block until the user closes the pop-up. Throw std::runtime_error when the pop-up cannot be
// shown (Windows: MessageBoxW failed); the caller logs it ("MessageBoxW 表示に失敗: %s").
void show_info_popup(const std::string& title, const std::string& message);
void show_error_popup(const std::string& title, const std::string& message);

// Returns at once; the sound plays on its own (Windows: Beep on a detached thread). Throws
// std::runtime_error when the sound cannot be started; the caller logs it and goes on.
void play_beep(int frequency_hz, int duration_ms);

}  // namespace mirelo::platform
