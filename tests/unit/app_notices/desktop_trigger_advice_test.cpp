// The shortcut advice waits for the desktop's answer: a portal still binding says nothing yet, a
// binding that came says nothing at all, a refusal or a failure after the call was accepted, a
// sway without the program's bindings and a session with no desktop source say it once.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTest>

#include "app/desktop_trigger_advice.h"
#include "app/session_backends.h"

namespace mirelo {
namespace {

using platform::DesktopTriggerCheck;
using platform::DesktopTriggerReach;
using namespace std::chrono_literals;

struct AdviceCase {
    const char* name;
    // What the desktop answers at each check; the last answer repeats.
    std::vector<std::optional<DesktopTriggerCheck>> answers;
    bool advised;
    const char* text;  // the advice's text when advised
};

class AdviceRun {
  public:
    explicit AdviceRun(std::vector<std::optional<DesktopTriggerCheck>> answers,
                       std::chrono::milliseconds give_up = 10min)
        : answers_(std::move(answers)) {
        DesktopTriggerAdvice::Hooks hooks;
        hooks.check = [this] {
            const std::size_t at = std::min(checks_, answers_.size() - 1);
            ++checks_;
            return answers_[at];
        };
        hooks.advise = [this](const QString& title, const QString& text) {
            shown_.push_back(title + QStringLiteral("\n") + text);
        };
        hooks.log_warning = [this](const QString& line) { log_.push_back(line); };
        advice_ = std::make_unique<DesktopTriggerAdvice>(
            std::move(hooks), DesktopTriggerAdvice::Timing{10ms, 10ms, give_up});
        advice_->start();
    }
    // Runs the event loop until the advice stopped watching (or 5 s).
    void settle() {
        QElapsedTimer timer;
        timer.start();
        while (advice_->watching() && timer.elapsed() < 5000) {
            QTest::qWait(5);
        }
    }
    std::size_t checks_ = 0;
    std::vector<QString> shown_;
    std::vector<QString> log_;
    std::unique_ptr<DesktopTriggerAdvice> advice_;

  private:
    std::vector<std::optional<DesktopTriggerCheck>> answers_;
};

const DesktopTriggerCheck kSettling{DesktopTriggerReach::settling, false};
const DesktopTriggerCheck kReaches{DesktopTriggerReach::reaches, false};
const DesktopTriggerCheck kUnreachable{DesktopTriggerReach::unreachable, false};
const DesktopTriggerCheck kSwayUnbound{DesktopTriggerReach::unreachable, true};

TEST(DesktopTriggerAdvice, SpeaksOnlyOnceTheDesktopHasAnsweredAndOnlyWhenNothingReaches) {
    const AdviceCase cases[] = {
        {"bound at once", {kReaches}, false, ""},
        {"bound after the user's answer", {kSettling, kSettling, kSettling, kReaches}, false, ""},
        {"refused after the user's answer",
         {kSettling, kSettling, kUnreachable},
         true,
         NO_DESKTOP_HOTKEY_MESSAGE},
        {"accepted, then failed", {kSettling, kUnreachable}, true, NO_DESKTOP_HOTKEY_MESSAGE},
        {"no desktop source", {kUnreachable}, true, NO_DESKTOP_HOTKEY_MESSAGE},
        {"no trigger hook", {std::nullopt}, true, NO_DESKTOP_HOTKEY_MESSAGE},
        {"sway without bindings", {kSwayUnbound}, true, SWAY_NO_BINDING_MESSAGE},
    };
    for (const AdviceCase& c : cases) {
        AdviceRun run(c.answers);
        run.settle();
        EXPECT_FALSE(run.advice_->watching()) << c.name;
        EXPECT_EQ(run.checks_, c.answers.size()) << c.name << ": asked until the answer came";
        ASSERT_EQ(run.shown_.size(), c.advised ? 1u : 0u) << c.name;
        EXPECT_EQ(run.log_.size(), run.shown_.size()) << c.name;
        if (c.advised) {
            EXPECT_EQ(run.shown_[0], QString::fromUtf8(NO_DESKTOP_HOTKEY_TITLE) +
                                         QStringLiteral("\n") + QString::fromUtf8(c.text))
                << c.name;
        }
    }
}

TEST(DesktopTriggerAdvice, ADialogLeftOpenLongerThanTheLimitCountsAsNoBinding) {
    AdviceRun run({kSettling}, 100ms);
    QTest::qWait(30);
    EXPECT_TRUE(run.shown_.empty()) << "still waiting for the user";
    run.settle();
    EXPECT_EQ(run.shown_.size(), 1u);
}

}  // namespace
}  // namespace mirelo
