#pragma once
// Tells the user to bind a desktop shortcut when, in a session where the desktop watches the key,
// no desktop binding reaches the program. Decided once the desktop has answered, not at start:
// a portal may accept the call and fail later, or wait for the user's "no" in its dialog, and
// sway's config may hold no binding for the program. Said once per start. GUI thread.

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>

#include "platform/desktop_trigger_reach.h"

namespace mirelo {

inline constexpr const char* SWAY_NO_BINDING_MESSAGE =
    "sway の設定ファイルに Mirelo のキーが割り当てられていません。\n"
    "設定ファイルに次の 2 行を追加し、swaymsg reload で読み込み直してください:\n"
    "bindsym --no-repeat Alt_R nop mirelo-ptt-down\n"
    "bindsym --release Alt_R nop mirelo-ptt-up";

class DesktopTriggerAdvice : public QObject {
  public:
    struct Hooks {
        // The hook's answer now; nothing while no trigger hook listens (counts as unreachable).
        std::function<std::optional<platform::DesktopTriggerCheck>()> check;
        // Shows the advice where the user sees it (a balloon, or a window without a tray).
        std::function<void(const QString& title, const QString& text)> advise;
        std::function<void(const QString& line)> log_warning;
    };
    struct Timing {
        std::chrono::milliseconds first_check{1500};  // after the start-up message
        std::chrono::milliseconds interval{500};
        // A dialog left open this long: the desktop is taken not to bind the key.
        std::chrono::milliseconds give_up_after{std::chrono::minutes(10)};
    };
    DesktopTriggerAdvice(Hooks hooks, Timing timing, QObject* parent = nullptr);
    explicit DesktopTriggerAdvice(Hooks hooks, QObject* parent = nullptr)
        : DesktopTriggerAdvice(std::move(hooks), Timing{}, parent) {}

    void start();
    bool advised() const { return advised_; }
    bool watching() const { return timer_.isActive(); }

  private:
    void _poll();
    void _advise(bool sway_without_bindings);

    Hooks hooks_;
    Timing timing_;
    QTimer timer_;
    std::chrono::steady_clock::time_point started_{};
    bool advised_ = false;
};

}  // namespace mirelo
