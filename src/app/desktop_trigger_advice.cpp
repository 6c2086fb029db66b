/*
 * Asks the check hook on a single-shot timer until the answer is final. start() notes the time and
 * sets the first delay; each poll then stops silently when a binding reaches the program, re-arms
 * the timer while the desktop is still settling, or gives the advice and lets the timer rest.
 */
#include "app/desktop_trigger_advice.h"

#include <utility>

#include "app/session_backends.h"

namespace mirelo {

DesktopTriggerAdvice::DesktopTriggerAdvice(Hooks hooks, Timing timing, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), timing_(timing) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { _poll(); });
}

void DesktopTriggerAdvice::start() {
    started_ = std::chrono::steady_clock::now();
    timer_.start(timing_.first_check);
}

void DesktopTriggerAdvice::_poll() {
    const std::optional<platform::DesktopTriggerCheck> check =
        hooks_.check ? hooks_.check() : std::nullopt;
    // An absent hook or an empty answer counts as unreachable, which leads to the advice at once,
    // with no further wait.
    const platform::DesktopTriggerReach reach =
        check ? check->reach : platform::DesktopTriggerReach::unreachable;
    if (reach == platform::DesktopTriggerReach::reaches) {
        return;
    }
    // Counted from start(), first delay included: with the defaults, polls come at about 1.5 s, 2
    // s, 2.5 s and so on, and a desktop still settling after 10 minutes gets the advice.
    const bool waited_long = std::chrono::steady_clock::now() - started_ >= timing_.give_up_after;
    if (reach == platform::DesktopTriggerReach::settling && !waited_long) {
        timer_.start(timing_.interval);
        return;
    }
    _advise(check && check->sway_without_bindings);
}

void DesktopTriggerAdvice::_advise(bool sway_without_bindings) {
    advised_ = true;
    if (hooks_.log_warning) {
        hooks_.log_warning(sway_without_bindings
                               ? QStringLiteral("sway's config binds no key to Mirelo; add "
                                                "`bindsym ... nop mirelo-ptt-down` (and "
                                                "--release ... nop mirelo-ptt-up)")
                               : QStringLiteral("No desktop shortcut reaches Mirelo; bind "
                                                "`mirelo --toggle` in the desktop's keyboard "
                                                "settings"));
    }
    if (hooks_.advise) {
        hooks_.advise(QString::fromUtf8(NO_DESKTOP_HOTKEY_TITLE),
                      QString::fromUtf8(sway_without_bindings ? SWAY_NO_BINDING_MESSAGE
                                                              : NO_DESKTOP_HOTKEY_MESSAGE));
    }
}

}  // namespace mirelo
