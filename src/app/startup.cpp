/*
 * Wraps the platform's start-up facilities so that a pop-up or sound that fails with a standard
 * exception cannot end the program. The instance lock is the exception: its errors pass through to
 * the caller, who must decide whether to start.
 */
#include "app/startup.h"

#include <cstdio>
#include <exception>

#include "base/logging.h"
#include "platform/platform.h"
#include "platform/popups.h"

namespace mirelo {
namespace {

const Logger& app_log() {
    // Built on first use, so it does not depend on the initialization order of other files'
    // statics.
    static const Logger logger("Mirelo");
    return logger;
}

template <typename Show>
void show_popup(Show show, const std::string& title, const std::string& message) {
    // Both pop-up kinds share this handling. On failure Windows gets a debug log entry, other
    // platforms the title and message on standard error.
    try {
        show(title, message);
    } catch (const std::exception& e) {
        if (platform::is_windows()) {
            app_log().log_with_failure(spdlog::level::debug, e, "MessageBoxW 表示に失敗: %s",
                                       e.what());
        } else {
            // osascript failures are silent; the text still reaches the console.
            std::fprintf(stderr, "%s\n%s\n", title.c_str(), message.c_str());
        }
    }
}

}  // namespace

std::unique_ptr<platform::InstanceLock> _acquire_single_instance_lock() {
    return platform::acquire_single_instance_lock();
}

void _show_info_popup(const std::string& title, const std::string& message) {
    show_popup(platform::show_info_popup, title, message);
}

void _show_error_popup(const std::string& title, const std::string& message) {
    show_popup(platform::show_error_popup, title, message);
}

void play_feedback_sound(int frequency, int duration_ms) {
    try {
        platform::play_beep(frequency, duration_ms);
    } catch (const std::exception& e) {
        app_log().log_with_failure(spdlog::level::debug, e, "効果音の再生をスキップしました");
    }
}

std::string startup_error_message(const std::string& failure) {
    return "Mirelo の起動に失敗しました。\n\n詳細: " + failure +
           "\n\nマイク設定やAPIキーを確認してください。";
}

}  // namespace mirelo
