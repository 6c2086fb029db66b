/*
 * Answers from the forced value when one is set, otherwise from the Qt platform name and, on xcb,
 * a fresh query; no answer is cached.
 */
#include "ui/desktop/translucency.h"

#include <QGuiApplication>
#include <QString>

#include "platform/compositor.h"

namespace mirelo {
namespace {

std::optional<bool>& forced_answer() {
    static std::optional<bool> forced;
    return forced;
}

}  // namespace

bool translucent_windows_shown() {
    // This tests whether a value is present, so a forced false counts too.
    if (forced_answer()) {
        return *forced_answer();
    }
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return true;
    }
    return platform::compositing_manager_running();
}

void force_translucent_windows(std::optional<bool> forced) {
    forced_answer() = forced;
}

}  // namespace mirelo
