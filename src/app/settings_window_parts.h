#pragma once
// The settings window's services over the real components: AudioCapture for the microphone list
// and the level-only test, the speech-to-text module's Groq key test, the platform's keyboard
// hook and key table. The controller builds them; the window only uses what it is handed.

#include <memory>

#include "settings/settings_manager.h"
#include "ui/settings_window/settings_window_services.h"

namespace mirelo {

// AudioCapture behind the microphone and level-capture seams of the window.
std::shared_ptr<MicrophoneBackend> create_audio_microphone_backend();

// The check against the Groq base address the settings name (groq_base_url, when hand-edited).
// `settings` must outlive the check, which runs on a worker thread.
GroqConnectionCheck create_groq_connection_check(const SettingsSource& settings);

// Every service of a new settings window but the restart, which the tray adds.
SettingsWindowServices real_settings_window_services(const SettingsSource& settings);

}  // namespace mirelo
