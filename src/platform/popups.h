#pragma once
// Blocking pop-ups shown before any window exists, and the short feedback sound.

#include <string>

namespace mirelo::platform {

void show_info_popup(const std::string& title, const std::string& message);
void show_error_popup(const std::string& title, const std::string& message);

// Returns at once; the sound plays on its own (Windows: Beep on a detached thread).
void play_beep(int frequency_hz, int duration_ms);

}  // namespace mirelo::platform
