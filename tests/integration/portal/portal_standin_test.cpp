// The GlobalShortcuts source against the real portal frontend, with a stand-in desktop behind
// it (run-standin-rig.sh): binding, press and release, the user saying no, the user rebinding the
// key while the program runs, and the portal leaving the bus and coming back.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_trigger_reach.h"
#include "platform/linux/keyboard_hook_portal.h"

namespace mirelo::platform::portal {
namespace {

using ::testing::HasSubstr;

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

// Runs the event loop until `done` holds or 10 s pass.
bool pump_until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns without handling
    // any events.
    while (!done() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asks once more after the loop, so a condition met by the last batch of events counts even
    // when the time has just run out.
    return done();
}

// Runs the event loop for `ms`, for the checks that nothing arrives.
void pump_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    // There is no early exit: each call costs its full `ms`, because an absence can only be shown
    // by waiting.
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QDBusMessage control(const char* method, const QList<QVariant>& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.example.RigShortcuts"), QStringLiteral("/org/example/RigShortcuts"),
        QStringLiteral("org.example.RigShortcuts.Control"), QString::fromLatin1(method));
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call);
}

// Collects what a source reports. `mutex` guards both `edges` and `notes`, so tests read them
// through seen() and all_notes(). The sink captures `this`, so the recorder has to outlive the
// source; the fixture ensures that, as sources are locals of the test bodies.
struct Recorder {
    std::mutex mutex;
    std::string edges;  // "D" down, "U" up, "T" toggle
    std::vector<std::string> notes;

    TriggerSource::Sink sink() {
        return [this](TriggerEdge edge) {
            std::lock_guard lock(mutex);
            // An edge that is neither down nor up is written as a toggle. A press followed by a
            // release therefore reads "DU".
            edges += edge == TriggerEdge::down ? 'D' : edge == TriggerEdge::up ? 'U' : 'T';
        };
    }
    std::string seen() {
        std::lock_guard lock(mutex);
        return edges;
    }
    std::string all_notes() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& n : notes) {
            text += n + "\n";
        }
        return text;
    }
};

// Wires a GlobalShortcutsSource to the recorder through hooks_ and a sink. A test starts the
// source, pumps until the portal's answer has changed its state, plays the keyboard with
// control(), then pumps again until the edges show up in recorder_.
class PortalStandinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the presence of the variable matters here. A skip in SetUp also keeps the test body
        // from running.
        if (std::getenv("MIRELO_STANDIN_LOG") == nullptr) {
            GTEST_SKIP() << "runs inside run-standin-rig.sh (ctest starts it so)";
        }
        // Reads preferred_ whenever the hook is called. Both hooks capture the fixture, so they
        // are valid only during the test.
        hooks_.preferred_trigger = [this] { return preferred_; };
        hooks_.note = [this](const std::string& line) {
            std::lock_guard lock(recorder_.mutex);
            recorder_.notes.push_back(line);
        };
    }

    // A true start() means only that the request went out; the shortcut is usable once the answer
    // has made the state `bound`. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value, so a failed bind is reported and the source is still
    // returned.
    std::unique_ptr<GlobalShortcutsSource> bound_source() {
        auto source = std::make_unique<GlobalShortcutsSource>(hooks_);
        EXPECT_TRUE(source->start(recorder_.sink())) << source->last_error();
        EXPECT_TRUE(pump_until([&] { return source->state() == BindState::bound; }))
            << recorder_.all_notes();
        return source;
    }

    void press_and_release() {
        control("Press", {QStringLiteral("push-to-talk")});
        control("Release", {QStringLiteral("push-to-talk")});
        // A release for an id that is not ours. A source that accepted it would record "DUU"
        // instead of "DU".
        control("Release", {QStringLiteral("another-program's-id")});
    }

    Recorder recorder_;
    std::string preferred_ = "F9";
    GlobalShortcutsSource::Hooks hooks_;
};

TEST_F(PortalStandinTest, BindsThePreferredTriggerAndReportsPressAndRelease) {
    auto source = bound_source();
    EXPECT_EQ(source->bound_trigger(), "F9");
    const QDBusMessage bound = control("Bound");
    ASSERT_EQ(bound.type(), QDBusMessage::ReplyMessage);
    EXPECT_THAT(recorder_.all_notes(), HasSubstr("shortcut bound: F9"));
    press_and_release();
    EXPECT_TRUE(pump_until([&] { return recorder_.seen() == "DU"; })) << recorder_.seen();
    EXPECT_TRUE(source->is_alive());
}

TEST_F(PortalStandinTest, AUserWhoSaysNoLeavesTheSourceDeadWithTheReason) {
    // Set before start(), so the refusal is already in force when the bind request arrives.
    control("SetDeny", {true});
    GlobalShortcutsSource source(hooks_);
    // start() succeeds even here, since the refusal comes later, as the answer to an accepted
    // request.
    ASSERT_TRUE(source.start(recorder_.sink()));
    EXPECT_TRUE(pump_until([&] { return source.state() == BindState::refused; }));
    EXPECT_FALSE(source.is_alive());
    EXPECT_EQ(source.last_error(), "the shortcut was refused");
    EXPECT_EQ(source.bound_trigger(), "");
    EXPECT_THAT(recorder_.all_notes(), HasSubstr("the shortcut was refused"));
    press_and_release();
    pump_for(500);
    EXPECT_EQ(recorder_.seen(), "");
}

// Whether to tell the user to bind a shortcut is decided on the portal's answer, not on the
// accepted call: "settling" until it comes, then "reaches" or "unreachable".
void expect_reach_settles_as(GlobalShortcutsSource& source, DesktopTriggerReach settled,
                             const std::function<std::string()>& notes) {
    const std::vector<const TriggerSource*> sources{&source};
    // Has to run before any pumping: handling events could let the answer in and end the settling
    // state.
    EXPECT_EQ(desktop_trigger_reach_of(sources).reach, DesktopTriggerReach::settling)
        << "the call was accepted, the answer not yet in";
    EXPECT_TRUE(pump_until([&] { return desktop_trigger_reach_of(sources).reach == settled; }))
        << notes();
}

TEST_F(PortalStandinTest, ABoundShortcutReachesTheProgramOnceTheAnswerCame) {
    // Built by hand, because bound_source() would pump past the settling state this test needs to
    // see.
    GlobalShortcutsSource source(hooks_);
    ASSERT_TRUE(source.start(recorder_.sink()));
    expect_reach_settles_as(source, DesktopTriggerReach::reaches,
                            [this] { return recorder_.all_notes(); });
}

TEST_F(PortalStandinTest, ARefusalAfterTheAcceptedCallLeavesTheProgramUnreached) {
    control("SetDeny", {true});
    GlobalShortcutsSource source(hooks_);
    ASSERT_TRUE(source.start(recorder_.sink()));
    expect_reach_settles_as(source, DesktopTriggerReach::unreachable,
                            [this] { return recorder_.all_notes(); });
}

TEST_F(PortalStandinTest, AKeyTheUserRebindsWhileRunningIsFollowed) {
    auto source = bound_source();
    control("ChangeTrigger", {QStringLiteral("push-to-talk"), QStringLiteral("LOGO+space")});
    EXPECT_TRUE(pump_until([&] { return source->bound_trigger() == "LOGO+space"; }))
        << source->bound_trigger() << "\n"
        << recorder_.all_notes();
    EXPECT_THAT(recorder_.all_notes(), HasSubstr("changed by the desktop: LOGO+space"));
    // The press names the shortcut's id, not its key, so "DU" shows that the id still delivers
    // after its key changed.
    press_and_release();
    EXPECT_TRUE(pump_until([&] { return recorder_.seen() == "DU"; })) << recorder_.seen();
}

TEST_F(PortalStandinTest, APortalThatLeavesAndComesBackIsBoundAgain) {
    auto source = bound_source();
    QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
    const uint pid = names->servicePid(kPortal).value();
    // A failed lookup yields 0, and kill() with pid 0 would signal the test's whole process group.
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    EXPECT_TRUE(pump_until([&] { return source->state() == BindState::portal_gone; }))
        << recorder_.all_notes();
    // No trigger may be reported while the portal is away, so a stale "F9" would fail here.
    EXPECT_EQ(source->bound_trigger(), "");

    ASSERT_TRUE(names->startService(kPortal).isValid());
    // start() is not called again: the same source object has to notice the portal's return and
    // bind by itself.
    EXPECT_TRUE(pump_until([&] { return source->state() == BindState::bound; }))
        << recorder_.all_notes();
    EXPECT_EQ(source->bound_trigger(), "F9");
    press_and_release();
    EXPECT_TRUE(pump_until([&] { return recorder_.seen() == "DU"; })) << recorder_.seen();
}

TEST_F(PortalStandinTest, AListenerStartedAgainKeepsTheSessionOfTheProcess) {
    auto first = bound_source();
    first->stop();
    press_and_release();
    pump_for(500);
    EXPECT_EQ(recorder_.seen(), "") << "a stopped source still reports";
    // `first` is stopped but still exists. Were it to report as well, each edge would be recorded
    // twice and the result would not be "DU".
    auto again = bound_source();
    EXPECT_EQ(again->bound_trigger(), "F9");
    press_and_release();
    EXPECT_TRUE(pump_until([&] { return recorder_.seen() == "DU"; })) << recorder_.seen();
}

// A plain TEST without the fixture, so it needs neither the rig nor a bus. F20 is kept while F21
// falls back to the default, which pins the upper end of the accepted function keys.
TEST(PreferredTrigger, SingleKeysThatTypeNothingAloneOtherwiseTheDefaultChord) {
    struct Case {
        const char* hotkey;
        const char* trigger;
    };
    for (const Case& c :
         {Case{"Key.alt_r", DEFAULT_TRIGGER}, Case{"Key.ctrl", DEFAULT_TRIGGER},
          Case{"Key.f9", "F9"}, Case{"Key.f20", "F20"}, Case{"Key.f21", DEFAULT_TRIGGER},
          Case{"Key.pause", "Pause"}, Case{"Key.scroll_lock", "Scroll_Lock"},
          Case{"Key.space", DEFAULT_TRIGGER}, Case{"char:a", DEFAULT_TRIGGER},
          Case{"vk:97", DEFAULT_TRIGGER}, Case{"", DEFAULT_TRIGGER}}) {
        EXPECT_EQ(preferred_trigger_for(c.hotkey), c.trigger) << c.hotkey;
    }
}

}  // namespace
}  // namespace mirelo::platform::portal
