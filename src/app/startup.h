#pragma once
// The pieces of the process entry: the single-instance guard, the blocking pop-ups shown before
// any window exists, the feedback sound, and the texts of the start-up messages.

#include <memory>
#include <string>

#include "platform/single_instance.h"

namespace mirelo {

inline constexpr const char* ALREADY_RUNNING_TITLE = "Mirelo";
inline constexpr const char* ALREADY_RUNNING_MESSAGE =
    "Mirelo は既に起動しています。\n\n画面右下のタスクトレイ（通知領域）の\nマイクアイコンから操作"
    "してください。";
inline constexpr const char* STARTUP_ERROR_TITLE = "Mirelo - 起動エラー";
inline constexpr const char* INTERRUPT_MESSAGE = "\nMirelo を終了します。";

// The held guard, or null when another instance holds it; throws with the reason when the guard
// cannot be taken for another reason.
std::unique_ptr<platform::InstanceLock> _acquire_single_instance_lock();

// Both block until the user closes the pop-up; a pop-up that cannot be shown is logged.
void _show_info_popup(const std::string& title, const std::string& message);
void _show_error_popup(const std::string& title, const std::string& message);

// The second start's message; a desktop without a tray has no icon to point at.
std::string already_running_message(bool tray_shown);
// Shows that message for this desktop and returns when the user closed it.
void _show_already_running_popup();

// Returns at once; a sound that cannot start is logged at DEBUG and skipped.
void play_feedback_sound(int frequency, int duration_ms);

// The error pop-up's text for a start-up failure whose message is `failure`.
std::string startup_error_message(const std::string& failure);

}  // namespace mirelo
