/*
 * Drives a real trigger hook and hotkey controller with hand-operated sources and checks which
 * takes start and end, what senders are told and when a take ends by itself. An edge enters
 * through send(), which returns no answer, or ask(), which blocks for one; it passes through the
 * hook to the controller, whose callbacks append to Rig::calls. The mode, the limit and the
 * microphone's behaviour are set first, then rig.controller.start() is called, and rig.sway,
 * rig.cli and rig.hook are used after that, as they are null until the hook has been made.
 * recorded() flushes the hook before it reads, so pending edges are counted.
 */
#include "platform/trigger_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/hotkey_controller.h"
#include "hotkey/trigger_key.h"
#include "support/fake_settings.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using platform::EdgeOutcome;
using platform::TriggerEdge;
using platform::TriggerSource;
using testing::FakeSettings;

// A source the test drives by hand.
class ScriptedSource final : public TriggerSource {
  public:
    ScriptedSource(std::string name, bool loses_releases, bool starts = true)
        : name_(std::move(name)), loses_releases_(loses_releases), starts_(starts) {}
    std::string name() const override { return name_; }
    bool start(Sink sink) override {
        // A refusal stores nothing, so send() on such a source drops its edge and ask() returns
        // `stopped`.
        if (!starts_) {
            return false;
        }
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        alive_ = true;
        return true;
    }
    bool start_answering(Sink sink, AnsweringSink answering) override {
        if (!start(std::move(sink))) {
            return false;
        }
        // Taken after start() has returned, because start() locks the same mutex and std::mutex is
        // not recursive: locking earlier would deadlock.
        std::lock_guard lock(mutex_);
        answering_ = std::move(answering);
        return true;
    }
    // send() and ask() call the sinks with this lock held, so once stop() returns no sink call is
    // running and none can begin until the next start. For the same reason a sink must not call
    // back into start(), stop() or send() of its source on the same thread.
    void stop() override {
        std::lock_guard lock(mutex_);
        sink_ = {};
        answering_ = {};
        alive_ = false;
    }
    bool is_alive() const override { return alive_; }
    std::string last_error() const override { return starts_ ? "" : "not on this desktop"; }
    // Decides how the source is treated below: a second down from "sway" ends the take and its
    // takes have a time limit, while "cli" has its repeated downs ignored and no limit.
    bool may_lose_releases() const override { return loses_releases_; }

    void send(TriggerEdge edge) {
        std::lock_guard lock(mutex_);
        if (sink_) {
            sink_(edge);
        }
    }

    // Sends `edge` as the command line does and waits for its answer.
    EdgeOutcome ask(TriggerEdge edge, bool still_wanted = true) {
        // Shared, because get() can return while set_value() is still finishing in the callback,
        // so the promise must not die with this function. The callback has to run exactly once: a
        // second set_value() throws, and with no answer get() waits forever.
        auto answered = std::make_shared<std::promise<EdgeOutcome>>();
        {
            std::lock_guard lock(mutex_);
            if (!answering_) {
                return EdgeOutcome::stopped;
            }
            answering_({edge, [still_wanted] { return still_wanted; },
                        [answered](EdgeOutcome outcome) { answered->set_value(outcome); }});
        }
        // The wait is outside the lock, so send() and stop() stay usable until the answer comes.
        return answered->get_future().get();
    }

  private:
    std::string name_;
    bool loses_releases_;
    bool starts_;
    std::mutex mutex_;
    Sink sink_;
    AnsweringSink answering_;
    // Atomic because is_alive() reads it without the mutex.
    std::atomic<bool> alive_{false};
};

// The real controller over a trigger hook with two sources: "sway" (may lose releases) and
// "cli" (the command line). Calls are recorded as "S" (start a take) and "E" (end it).
struct Rig {
    // The default of 300s is far longer than a test runs, so a take meets its deadline just where
    // a shorter limit is passed.
    explicit Rig(std::chrono::milliseconds limit = 300s, bool sway_starts = true,
                 bool cli_starts = true)
        : limit(limit),
          controller(
              settings, [this] { record('S'); }, [this] { record('E'); },
              [this, sway_starts, cli_starts] { return make_hook(sway_starts, cli_starts); }) {}

    std::unique_ptr<platform::KeyboardHook> make_hook(bool sway_starts, bool cli_starts) {
        auto sway_source = std::make_unique<ScriptedSource>("sway", true, sway_starts);
        auto cli_source = std::make_unique<ScriptedSource>("cli", false, cli_starts);
        // The raw pointers are taken before ownership moves into the hook. They are valid as long
        // as the hook is.
        sway = sway_source.get();
        cli = cli_source.get();
        std::vector<std::unique_ptr<TriggerSource>> sources;
        sources.push_back(std::move(sway_source));
        sources.push_back(std::move(cli_source));
        platform::TriggerContext context;
        // The context holds callbacks, not values, so each call reads the settings, the controller
        // and the microphone as they are at that moment.
        context.hotkey = [this] { return hook_key_for(settings.get("hotkey").get<std::string>()); };
        context.toggle_mode = [this] { return settings.get("recording_mode") == "toggle"; };
        context.take_active = [this] { return controller.is_pressed(); };
        context.max_take = [this] { return limit; };
        // Separate from take_active: after an end the controller is no longer pressed, but the
        // microphone still records until `stop_takes` has passed.
        context.recording = [this] { return microphone_records(); };
        context.note = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            notes.push_back(line);
        };
        auto made = std::make_unique<platform::TriggerHook>(std::move(context), std::move(sources));
        hook = made.get();
        return made;
    }

    // The microphone as the pipeline drives it: a start opens it (unless it fails), an end
    // leaves it recording for `stop_takes` while the take is being stopped.
    void record(char call) {
        std::lock_guard lock(mutex);
        calls += call;
        if (call == 'S') {
            microphone_open = !start_fails;
            // Open-ended until an end sets a real time. After a failed start microphone_open is
            // false, so this value has no effect.
            microphone_free_at = std::chrono::steady_clock::time_point::max();
        } else if (microphone_open) {
            // With stop_takes at 200ms, an end at time t keeps microphone_records() true until t +
            // 200ms. An end after a failed start skips this branch but still adds its "E".
            microphone_free_at = std::chrono::steady_clock::now() + stop_takes;
        }
    }
    // An end never clears microphone_open; the clock passing microphone_free_at is what turns the
    // result false.
    bool microphone_records() {
        std::lock_guard lock(mutex);
        return microphone_open && std::chrono::steady_clock::now() < microphone_free_at;
    }
    std::string recorded() {
        // Flushed before the lock is taken: handling a pending edge can run record(), which needs
        // the same mutex.
        hook->flush();
        std::lock_guard lock(mutex);
        return calls;
    }

    FakeSettings settings;
    std::chrono::milliseconds limit;
    // These three pointers do not own anything; make_hook() fills them in.
    ScriptedSource* sway = nullptr;
    ScriptedSource* cli = nullptr;
    platform::TriggerHook* hook = nullptr;
    // Guards calls, notes and the two microphone fields. It is not recursive, so a test that holds
    // it must not call recorded().
    std::mutex mutex;
    std::string calls;
    std::vector<std::string> notes;
    bool start_fails = false;
    std::chrono::milliseconds stop_takes{0};
    bool microphone_open = false;
    std::chrono::steady_clock::time_point microphone_free_at{};
    // Declared last, so it is built after and destroyed before the members that its callbacks use.
    HotkeyController controller;
};

enum class From { sway, cli };
struct Edge {
    From from;
    TriggerEdge edge;
};
constexpr Edge sway_down{From::sway, TriggerEdge::down};
constexpr Edge sway_up{From::sway, TriggerEdge::up};
constexpr Edge cli_down{From::cli, TriggerEdge::down};
constexpr Edge cli_up{From::cli, TriggerEdge::up};
constexpr Edge cli_toggle{From::cli, TriggerEdge::toggle};

struct SequenceCase {
    // Becomes part of the test's name, so it must be unique in its table and hold just letters,
    // digits and underscores.
    const char* name;
    const char* mode;
    std::vector<Edge> edges;
    const char* calls;
    bool pressed_after;
};

class TriggerSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(TriggerSequences, GiveTheControllerTheseCalls) {
    const SequenceCase& c = GetParam();
    Rig rig;
    rig.settings.put("recording_mode", c.mode);
    rig.controller.start();
    ASSERT_TRUE(rig.controller.is_listener_alive());
    for (const Edge& e : c.edges) {
        (e.from == From::sway ? rig.sway : rig.cli)->send(e.edge);
    }
    // Comes before is_pressed() because recorded() flushes; the other way round, the pressed state
    // could be read before the last edge was handled.
    EXPECT_EQ(rig.recorded(), c.calls);
    EXPECT_EQ(rig.controller.is_pressed(), c.pressed_after);
}

// With sway_down, sway_down, sway_up the first down gives "S", the second means the release was
// lost and gives "E", and the late up finds nothing to end: "SE". A third down in place of the up
// starts anew: "SES", still pressed. In toggle mode a normal release ends nothing, so down, up,
// down, up is "S" at the first down and "E" at the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerSequences,
    ::testing::Values(
        SequenceCase{"HoldDownUpIsOneTake", "hold", {sway_down, sway_up}, "SE", false},
        SequenceCase{"HoldSecondSwayDownEndsATakeWhoseReleaseWasLost",
                     "hold",
                     {sway_down, sway_down, sway_up},
                     "SE",
                     false},
        SequenceCase{"HoldThirdSwayDownStartsTheNextTake",
                     "hold",
                     {sway_down, sway_down, sway_down},
                     "SES",
                     true},
        SequenceCase{"HoldRepeatedCommandDownIsIgnored",
                     "hold",
                     {cli_down, cli_down, cli_down, cli_up},
                     "SE",
                     false},
        SequenceCase{"HoldUpWithoutDownDoesNothing", "hold", {cli_up, sway_up}, "", false},
        SequenceCase{"HoldToggleTwiceIsOneTake", "hold", {cli_toggle, cli_toggle}, "SE", false},
        SequenceCase{
            "ToggleModeToggleTwiceIsOneTake", "toggle", {cli_toggle, cli_toggle}, "SE", false},
        SequenceCase{"ToggleModePressReleasePressRelease",
                     "toggle",
                     {sway_down, sway_up, sway_down, sway_up},
                     "SE",
                     false},
        SequenceCase{"ToggleModeSecondSwayDownStillEndsAfterALostRelease",
                     "toggle",
                     {sway_down, sway_down, sway_up},
                     "SE",
                     false},
        SequenceCase{"HoldSwayReleaseEndsATakeTheCommandLineStarted",
                     "hold",
                     {cli_toggle, sway_down, sway_up},
                     "SE",
                     false},
        SequenceCase{"HoldToggleEndsASwayHold", "hold", {sway_down, cli_toggle}, "SE", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A command whose sender waits hears what became of it.
struct AnsweredCase {
    const char* name;
    const char* mode;
    std::vector<TriggerEdge> edges;  // from the command line, one after the other
    // One outcome for each entry of `edges`, in the same order.
    std::vector<EdgeOutcome> outcomes;
    const char* calls;
    // The cases fill the fields by position, so one that sets sway_holds_first must also write the
    // two before it, as in 0ms, false, true.
    std::chrono::milliseconds stop_takes{0};
    bool start_fails = false;
    bool sway_holds_first = false;  // a take of the other source runs before the commands
};

class AnsweredEdges : public ::testing::TestWithParam<AnsweredCase> {};

TEST_P(AnsweredEdges, SayWhetherTheyActedAndWhyNot) {
    const AnsweredCase& c = GetParam();
    Rig rig;
    rig.settings.put("recording_mode", c.mode);
    rig.stop_takes = c.stop_takes;
    rig.start_fails = c.start_fails;
    rig.controller.start();
    if (c.sway_holds_first) {
        rig.sway->send(TriggerEdge::down);
        // send() does not wait, so the flush makes sure that the sway take is running before the
        // first command is asked.
        rig.hook->flush();
    }
    std::vector<EdgeOutcome> outcomes;
    for (const TriggerEdge edge : c.edges) {
        // Blocks until the edge is answered, so each command meets the state that the one before
        // it left.
        outcomes.push_back(rig.cli->ask(edge));
    }
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(rig.recorded(), c.calls);
}

constexpr auto down = TriggerEdge::down;
constexpr auto up = TriggerEdge::up;
constexpr auto toggle = TriggerEdge::toggle;
constexpr auto acted = EdgeOutcome::acted;

// With a 200ms stop the third toggle waits and then acts, giving "SES"; with 3000ms it gives up
// and answers previous_take_stopping, so the hook's wait must lie between the two. When the start
// fails, each toggle gives "S" and then "E" to release the controller again. The second toggle
// therefore tries a new start instead of ending a take: "SESE", with not_started twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsweredEdges,
    ::testing::Values(
        AnsweredCase{"HoldTogglesStartAndEnd", "hold", {toggle, toggle}, {acted, acted}, "SE"},
        AnsweredCase{
            "ToggleModeTogglesStartAndEnd", "toggle", {toggle, toggle}, {acted, acted}, "SE"},
        AnsweredCase{"ASecondDownSaysATakeRuns",
                     "hold",
                     {down, down, up},
                     {acted, EdgeOutcome::already_recording, acted},
                     "SE"},
        AnsweredCase{"AnUpWithoutATakeSaysSo", "hold", {up}, {EdgeOutcome::nothing_to_end}, ""},
        AnsweredCase{"AnUpDoesNotEndATakeOfAnotherSource",
                     "hold",
                     {up},
                     {EdgeOutcome::nothing_to_end},
                     "S",
                     0ms,
                     false,
                     true},
        AnsweredCase{"AStartWaitsForTheTakeBeforeToBeStopped",
                     "hold",
                     {toggle, toggle, toggle},
                     {acted, acted, acted},
                     "SES",
                     200ms},
        AnsweredCase{"AStartWhileTheTakeBeforeIsStillStoppingSaysSo",
                     "hold",
                     {toggle, toggle, toggle},
                     {acted, acted, EdgeOutcome::previous_take_stopping},
                     "SE",
                     3000ms},
        AnsweredCase{"ARecordingThatCannotStartSaysSoAndLeavesNoTakeBehind",
                     "hold",
                     {toggle, toggle},
                     {EdgeOutcome::not_started, EdgeOutcome::not_started},
                     "SESE",
                     0ms,
                     true},
        AnsweredCase{"ToggleModeARecordingThatCannotStartLeavesNoTakeBehind",
                     "toggle",
                     {toggle},
                     {EdgeOutcome::not_started},
                     "SE",
                     0ms,
                     true},
        AnsweredCase{"ADownAfterItsTakeWasEndedByAToggleStartsAgain",
                     "hold",
                     {down, toggle, down},
                     {acted, acted, acted},
                     "SES"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnsweredEdgesLate, AnEdgeWhoseSenderStoppedWaitingDoesNothingAndIsLogged) {
    Rig rig;
    rig.controller.start();
    EXPECT_EQ(rig.cli->ask(TriggerEdge::toggle, /*still_wanted=*/false), EdgeOutcome::too_late);
    EXPECT_EQ(rig.recorded(), "");
    // Locked after recorded(), which takes the same mutex itself.
    std::lock_guard lock(rig.mutex);
    ASSERT_EQ(rig.notes.size(), 1u);
    EXPECT_EQ(rig.notes[0], "cli: \"toggle\" not carried out: its sender had stopped waiting");
}

TEST(TriggerHookLimit, ATakeFromASourceThatLosesReleasesEndsByItselfAtTheLimit) {
    for (const char* mode : {"hold", "toggle"}) {
        Rig rig(100ms);
        rig.settings.put("recording_mode", mode);
        rig.controller.start();
        rig.sway->send(TriggerEdge::down);
        // Polls for up to 200 × 10ms = 2s, far beyond the 100ms limit, and stops as soon as the
        // end is seen. No release is sent, so the "E" has to come from the deadline.
        for (int i = 0; i < 200 && rig.recorded() != "SE"; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(rig.recorded(), "SE") << mode;
        EXPECT_FALSE(rig.controller.is_pressed()) << mode;
        std::lock_guard lock(rig.mutex);
        ASSERT_EQ(rig.notes.size(), 1u) << mode;
        EXPECT_NE(rig.notes[0].find("max_recording_seconds"), std::string::npos);
    }
}

TEST(TriggerHookLimit, AfterTheLimitTheNextSwayPressStartsANewTakeAndItsReleaseEndsIt) {
    Rig rig(100ms);
    rig.controller.start();
    rig.sway->send(TriggerEdge::down);
    for (int i = 0; i < 200 && rig.recorded() != "SE"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // The first press was never released, yet this down must not count as the second press that
    // ends a take. The limit already gave "SE", so this down adds "S" and the up adds "E".
    rig.sway->send(TriggerEdge::down);
    rig.sway->send(TriggerEdge::up);
    EXPECT_EQ(rig.recorded(), "SESE");
}

TEST(TriggerHookLimit, TakesFromTheCommandLineHaveNoLimit) {
    Rig rig(50ms);
    rig.controller.start();
    rig.cli->send(TriggerEdge::down);
    // Five times the limit, so a deadline set for this take would have shown as an "E".
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(rig.recorded(), "S");
    EXPECT_TRUE(rig.controller.is_pressed());
}

// A sway take that ended, by its release or from the command line, leaves no deadline behind:
// a later take from the command line runs past the sway take's limit.
TEST(TriggerHookLimit, AnEndedSwayTakeLeavesNoLimitForTheNextTake) {
    struct Case {
        const char* name;
        std::vector<Edge> first_take;
        Edge next_start;
    };
    const std::vector<Case> cases = {
        {"released, then --ptt-down", {sway_down, sway_up}, cli_down},
        {"released, then --toggle", {sway_down, sway_up}, cli_toggle},
        {"ended by --toggle, then --toggle", {sway_down, cli_toggle}, cli_toggle},
        {"ended by a second press, then --ptt-down", {sway_down, sway_down, sway_up}, cli_down},
    };
    for (const Case& c : cases) {
        Rig rig(200ms);
        rig.controller.start();
        for (const Edge& e : c.first_take) {
            (e.from == From::sway ? rig.sway : rig.cli)->send(e.edge);
        }
        // Also flushes, so the first take is over before the next one starts.
        ASSERT_EQ(rig.recorded(), "SE") << c.name;
        (c.next_start.from == From::sway ? rig.sway : rig.cli)->send(c.next_start.edge);
        // Runs well past the 200ms limit; a deadline left over from the sway take would turn "SES"
        // into "SESE".
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(rig.recorded(), "SES") << c.name;
        EXPECT_TRUE(rig.controller.is_pressed()) << c.name;
    }
}

// The next sway take gets a limit of its own, counted from its own press.
TEST(TriggerHookLimit, EachSwayTakeCountsItsLimitFromItsOwnPress) {
    Rig rig(400ms);
    rig.controller.start();
    rig.sway->send(TriggerEdge::down);
    rig.sway->send(TriggerEdge::up);
    std::this_thread::sleep_for(250ms);
    rig.sway->send(TriggerEdge::down);
    // The first press is at 0ms with its deadline at 400ms, the second at about 250ms with its
    // deadline at about 650ms. The check at about 500ms falls between the two, so changed times
    // must keep that order.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(rig.recorded(), "SES") << "the first take's deadline ended the second";
    for (int i = 0; i < 200 && rig.recorded() != "SESE"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rig.recorded(), "SESE");
}

TEST(TriggerHookStart, ListensWhenOneSourceStartsAndNamesTheOneThatDidNot) {
    Rig rig(300s, /*sway_starts=*/false, /*cli_starts=*/true);
    rig.controller.start();
    EXPECT_TRUE(rig.controller.is_listener_alive());
    EXPECT_EQ(rig.hook->active_sources(), "cli");
    ASSERT_EQ(rig.hook->failed_sources().size(), 1u);
    // A reason is the source's name, a colon and its last_error().
    EXPECT_EQ(rig.hook->failed_sources()[0], "sway: not on this desktop");
}

TEST(TriggerHookStart, FailsWithEveryReasonWhenNoSourceStarts) {
    Rig rig(300s, false, false);
    rig.controller.start();
    EXPECT_FALSE(rig.controller.is_listener_alive());
    // The reasons are joined in the order in which make_hook() adds the sources. The hook is read
    // after its start has failed, so the controller must still hold it.
    EXPECT_EQ(rig.hook->last_error(), "sway: not on this desktop; cli: not on this desktop");
    EXPECT_EQ(rig.hook->active_sources(), "none");
}

TEST(TriggerHookKey, ReportsWhateverKeyTheHotkeySettingNames) {
    // An edge carries no key; the hook gets one from context.hotkey, which converts the setting
    // with hook_key_for(). A new Rig for each key starts with empty calls, so "SE" shows that the
    // controller accepted both the press and the release of that key.
    for (const char* hotkey : {"Key.alt_r", "Key.f9", "vk:97", "char:a", "vk:61"}) {
        Rig rig;
        rig.settings.put("hotkey", hotkey);
        rig.controller.start();
        rig.cli->send(TriggerEdge::down);
        rig.cli->send(TriggerEdge::up);
        EXPECT_EQ(rig.recorded(), "SE") << hotkey;
    }
}

}  // namespace
}  // namespace mirelo
