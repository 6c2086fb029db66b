#pragma once
// A keyboard hook for desktops that do not let a program watch the keyboard (Wayland): the
// desktop itself watches the push-to-talk key and tells the program "down", "up" or "toggle"
// through one or more trigger sources (the compositor's IPC, a portal, a command line). The hook
// turns those edges into presses and releases of the configured hotkey, so the hotkey
// controller's state machine stays the same on every desktop. Standard types only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"

namespace mirelo::platform {

enum class TriggerEdge { down, up, toggle };

// What became of an edge whose sender waits to hear it (the command line).
enum class EdgeOutcome {
    acted,                   // a take started or ended
    already_recording,       // a start while a take runs
    nothing_to_end,          // an end while no take runs, or none this source started
    previous_take_stopping,  // the take before was still being stopped: no new one started
    not_started,             // the recording could not start (the log and the status say why)
    too_late,                // its sender stopped waiting before the edge's turn came
    stopped,                 // the hook stopped before the edge's turn came
};

// An edge with the way to answer its sender.
struct AnsweredEdge {
    TriggerEdge edge = TriggerEdge::toggle;
    std::function<bool()> still_wanted;       // false once acting could no longer be reported
    std::function<void(EdgeOutcome)> answer;  // called exactly once
};

// One way the desktop reports the push-to-talk key. A source calls its sink from any thread.
class TriggerSource {
  public:
    using Sink = std::function<void(TriggerEdge)>;
    using AnsweringSink = std::function<void(AnsweredEdge)>;
    virtual ~TriggerSource() = default;

    // The name logged as the hotkey backend.
    virtual std::string name() const = 0;
    // Starts listening; false (with a reason in last_error) when this desktop does not offer it.
    virtual bool start(Sink sink) = 0;
    // A source whose senders wait for the outcome takes `answering` as well; the others ignore it.
    virtual bool start_answering(Sink sink, AnsweringSink answering) {
        (void)answering;
        return start(std::move(sink));
    }
    virtual void stop() = 0;
    virtual bool is_alive() const = 0;
    virtual std::string last_error() const = 0;
    // Whether the desktop may swallow a release (sway drops the release binding when another
    // key was pressed during the hold): then a second "down" while down ends the take, and a
    // take started here ends by itself after the time limit.
    // Otherwise a second "down" while down is key auto-repeat and ignored.
    virtual bool may_lose_releases() const { return false; }
};

// What the hook asks of the program at each edge (read afresh every time).
struct TriggerContext {
    std::function<HookKey()> hotkey;    // the key the hotkey controller listens for
    std::function<bool()> toggle_mode;  // recording_mode is "toggle"
    std::function<bool()> take_active;  // the controller has an active take
    std::function<std::chrono::milliseconds()> max_take;  // limit for sources that lose releases
    std::function<void(const std::string&)> note;         // an information line for the log
    // The microphone records: a take runs, or one that ended is still being stopped. Optional;
    // without it an answered start is judged by take_active alone.
    std::function<bool()> recording;
};

class TriggerHook final : public KeyboardHook {
  public:
    TriggerHook(TriggerContext context, std::vector<std::unique_ptr<TriggerSource>> sources);
    ~TriggerHook() override;
    TriggerHook(const TriggerHook&) = delete;
    TriggerHook& operator=(const TriggerHook&) = delete;

    // Starts every source and the hook's thread; true when at least one source listens.
    bool start(KeyHandler on_press, KeyHandler on_release) override;
    void stop() override;
    bool is_alive() const override;
    bool knows_alt_gr() const override { return false; }
    std::string last_error() const override;

    // The names of the sources that listen now, joined by ", "; "none" when none does.
    std::string active_sources() const;
    // The names and reasons of the sources that could not start.
    std::vector<std::string> failed_sources() const;
    // The sources, in the order given.
    std::vector<const TriggerSource*> sources() const;
    // Returns once every edge posted before the call has been handled (or the hook stopped).
    void flush();

  private:
    struct Pending {
        std::size_t source;
        TriggerEdge edge;
        std::function<bool()> still_wanted;       // set for answered edges only
        std::function<void(EdgeOutcome)> answer;  // set for answered edges only
    };
    void post(Pending event);
    void run();
    void handle(const Pending& event);
    EdgeOutcome handle_answered(const Pending& event);
    bool wait_until_previous_take_stopped(const Pending& event);
    void answer_discarded(std::deque<Pending> discarded);
    void note_refusal(const Pending& event, EdgeOutcome outcome);
    void press();
    void release();
    void end_take();
    void check_limit();
    // Arms or disarms the limit after an edge of `source` (mutex_ held).
    void follow_take(std::size_t source, bool was_active, bool now_active);

    TriggerContext context_;
    std::vector<std::unique_ptr<TriggerSource>> sources_;
    std::vector<bool> down_;  // per source: a "down" without its "up" yet (hook thread only)
    KeyHandler on_press_;
    KeyHandler on_release_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t handled_ = 0;
    bool stop_requested_ = false;
    bool running_ = false;
    std::string last_error_;
    std::thread thread_;
    // When the current take, started by a source that may lose releases, must end.
    std::chrono::steady_clock::time_point limit_{};
    bool limit_armed_ = false;
};

}  // namespace mirelo::platform
