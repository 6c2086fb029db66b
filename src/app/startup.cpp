/*
 * Supplies the process entry with its guard, its blocking pop-ups and its start-up texts. The info
 * and error pop-ups share one template that stops exceptions, so a message that cannot be shown
 * does not end the start-up. A second start takes a longer path: it first finds out whether this
 * desktop has a tray, then picks the wording, then shows the pop-up.
 */
#include "app/startup.h"

#include <cstdio>
#include <exception>

#include <QApplication>
#include <QSystemTrayIcon>

#include "base/logging.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/popups.h"

namespace mirelo {
namespace {

// The local static is built on first use, so no other static's initialisation order matters.
const Logger& app_log() {
    static const Logger logger("Mirelo");
    return logger;
}

template <typename Show>
void show_popup(Show show, const std::string& title, const std::string& message) {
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

std::string already_running_message(bool tray_shown) {
    if (tray_shown) {
        return ALREADY_RUNNING_MESSAGE;
    }
    return "Mirelo は既に起動しています。\n\nこのデスクトップにはトレイ（通知領域）がないため、"
           "アイコンは表示されません。\nホットキーで音声入力できます。";
}

void _show_already_running_popup() {
    bool tray_shown = true;
    // Only a Linux desktop may lack a tray. The pop-up would make this application anyway; made
    // here first, it can be asked whether the desktop shows tray icons.
    std::unique_ptr<QApplication> application;
    // Qt allows one application object per process, and creating one without a reachable display
    // ends the process, so both are checked first. When either check fails, tray_shown stays true
    // and the tray wording is used.
    if (platform::is_linux() && QCoreApplication::instance() == nullptr &&
        platform::missing_display_reason().empty()) {
        // QApplication keeps references to argc and argv for as long as it lives, hence the
        // statics. The name is a writable array because argv holds non-const pointers.
        static int argc = 1;
        static char name[] = "mirelo";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        tray_shown = QSystemTrayIcon::isSystemTrayAvailable();
    }
    // The application made above is still alive here and is destroyed only after the pop-up has
    // closed.
    _show_info_popup(ALREADY_RUNNING_TITLE, already_running_message(tray_shown));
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
