#include "platform/trigger_hook.h"

#include <thread>
#include <utility>

namespace mirelo::platform {

namespace {

const char* edge_name(TriggerEdge edge) {
    switch (edge) {
        case TriggerEdge::down:
            return "down";
        case TriggerEdge::up:
            return "up";
        case TriggerEdge::toggle:
            break;
    }
    return "toggle";
}

const char* reason_of(EdgeOutcome outcome) {
    switch (outcome) {
        case EdgeOutcome::acted:
            return "acted";
        case EdgeOutcome::already_recording:
            return "a take is already running";
        case EdgeOutcome::nothing_to_end:
            return "no take of this source is running";
        case EdgeOutcome::previous_take_stopping:
            return "the previous take is still being stopped";
        case EdgeOutcome::not_started:
            return "the recording could not start";
        case EdgeOutcome::too_late:
            return "its sender had stopped waiting";
        case EdgeOutcome::stopped:
            break;
    }
    return "the hotkey stopped";
}

}  // namespace

// down_ is sized from the member sources_, as the parameter has been moved from by then; sources_
// must therefore stay declared before down_ in the class.
TriggerHook::TriggerHook(TriggerContext context,
                         std::vector<std::unique_ptr<TriggerSource>> sources)
    : context_(std::move(context)), sources_(std::move(sources)), down_(sources_.size(), false) {}

TriggerHook::~TriggerHook() {
    stop();
}

bool TriggerHook::start(KeyHandler on_press, KeyHandler on_release) {
    if (is_alive()) {
        return true;
    }
    stop();
    on_press_ = std::move(on_press);
    on_release_ = std::move(on_release);
    down_.assign(sources_.size(), false);
    std::deque<Pending> discarded;
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = false;
        discarded.swap(queue_);
        limit_armed_ = false;
        last_error_.clear();
    }
    answer_discarded(std::move(discarded));
    bool any = false;
    std::string reasons;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const bool started = sources_[i]->start_answering(
            [this, i](TriggerEdge edge) {
                post({i, edge, {}, {}});
            },
            [this, i](AnsweredEdge call) {
                post({i, call.edge, std::move(call.still_wanted), std::move(call.answer)});
            });
        if (started) {
            any = true;
        } else {
            reasons += (reasons.empty() ? "" : "; ") + sources_[i]->name() + ": " +
                       sources_[i]->last_error();
        }
    }
    {
        std::lock_guard lock(mutex_);
        last_error_ = any ? std::string() : (reasons.empty() ? "no trigger source" : reasons);
        running_ = any;
    }
    if (any) {
        thread_ = std::thread([this] { run(); });
    }
    return any;
}

void TriggerHook::stop() {
    for (auto& source : sources_) {
        source->stop();
    }
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // called from a handler: the thread ends after it returns
        } else {
            thread_.join();
        }
    }
    std::deque<Pending> discarded;
    {
        std::lock_guard lock(mutex_);
        discarded.swap(queue_);
    }
    answer_discarded(std::move(discarded));
}

// Edges left in the queue are never handled; a sender that waits hears so at once.
void TriggerHook::answer_discarded(std::deque<Pending> discarded) {
    for (const Pending& event : discarded) {
        if (event.answer) {
            event.answer(EdgeOutcome::stopped);
        }
    }
}

bool TriggerHook::is_alive() const {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return false;
        }
    }
    for (const auto& source : sources_) {
        if (source->is_alive()) {
            return true;
        }
    }
    return false;
}

std::string TriggerHook::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::string TriggerHook::active_sources() const {
    std::string names;
    for (const auto& source : sources_) {
        if (source->is_alive()) {
            names += (names.empty() ? "" : ", ") + source->name();
        }
    }
    return names.empty() ? "none" : names;
}

// Judges by the present state, so a source that started and died later is listed too.
std::vector<std::string> TriggerHook::failed_sources() const {
    std::vector<std::string> failed;
    for (const auto& source : sources_) {
        if (!source->is_alive()) {
            failed.push_back(source->name() + ": " + source->last_error());
        }
    }
    return failed;
}

void TriggerHook::post(Pending event) {
    {
        std::lock_guard lock(mutex_);
        if (!stop_requested_) {
            queue_.push_back(std::move(event));
            ++posted_;
            event.answer = {};
        }
    }
    wake_.notify_all();
    if (event.answer) {
        event.answer(EdgeOutcome::stopped);
    }
}

// The pointers are borrowed: sources_ keeps ownership, so they must not outlive this object.
std::vector<const TriggerSource*> TriggerHook::sources() const {
    std::vector<const TriggerSource*> all;
    for (const auto& source : sources_) {
        all.push_back(source.get());
    }
    return all;
}

// The target is the posted count at entry: with posted_ at 5 it waits for handled_ to reach 5, and
// edges posted later do not extend the wait. Do not call it from a handler, because the current
// edge is counted only after its handler returns.
void TriggerHook::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = posted_;
    wake_.wait(lock, [&] { return handled_ >= target || stop_requested_ || !running_; });
}

void TriggerHook::run() {
    std::unique_lock lock(mutex_);
    while (!stop_requested_) {
        if (queue_.empty()) {
            if (limit_armed_) {
                wake_.wait_until(lock, limit_);
            } else {
                wake_.wait(lock);
            }
        }
        if (stop_requested_) {
            break;
        }
        if (!queue_.empty()) {
            const Pending event = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const bool was_active = context_.take_active();
            if (event.answer) {
                const EdgeOutcome outcome = handle_answered(event);
                note_refusal(event, outcome);
                event.answer(outcome);
            } else {
                handle(event);
            }
            const bool now_active = context_.take_active();
            lock.lock();
            follow_take(event.source, was_active, now_active);
            ++handled_;
            wake_.notify_all();
            continue;
        }
        if (limit_armed_ && std::chrono::steady_clock::now() >= limit_) {
            limit_armed_ = false;
            lock.unlock();
            check_limit();
            lock.lock();
        }
    }
}

void TriggerHook::press() {
    if (on_press_) {
        on_press_(context_.hotkey());
    }
}

void TriggerHook::release() {
    if (on_release_) {
        on_release_(context_.hotkey());
    }
}

// Ends the active take whatever the mode: in toggle mode the controller ends a take on the next
// press, and a release first clears a key it still believes held.
void TriggerHook::end_take() {
    if (context_.toggle_mode()) {
        release();
        press();
        // Pairs with the press above, so the controller is not left with a held key.
        release();
    } else {
        release();
    }
}

// The limit belongs to the take that armed it: a take that ended disarms it, and a new take arms
// it afresh or, from a source that always reports its release, not at all. A deadline left over
// from an earlier take would otherwise cut off whatever take runs when it passes.
void TriggerHook::follow_take(std::size_t source, bool was_active, bool now_active) {
    if (!now_active) {
        limit_armed_ = false;
    } else if (!was_active) {
        limit_armed_ = sources_[source]->may_lose_releases();
        if (limit_armed_) {
            limit_ = std::chrono::steady_clock::now() + context_.max_take();
        }
    }
}

void TriggerHook::check_limit() {
    // A normal release does not disarm the limit, so it can come due when no take is running.
    if (!context_.take_active()) {
        return;
    }
    const auto limit = context_.max_take();
    if (context_.note) {
        context_.note("take reached the limit of " + std::to_string(limit.count() / 1000) +
                      " s (max_recording_seconds); ending it");
    }
    end_take();
    // Without this, the next press of such a source would be taken for one whose release was lost.
    // Other sources keep their flag, since their real release is still to come.
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i]->may_lose_releases()) {
            down_[i] = false;
        }
    }
}

// So that a command that did nothing can be told from one that never came.
void TriggerHook::note_refusal(const Pending& event, EdgeOutcome outcome) {
    if (outcome != EdgeOutcome::acted && context_.note) {
        context_.note(sources_[event.source]->name() + ": \"" + edge_name(event.edge) +
                      "\" not carried out: " + reason_of(outcome));
    }
}

// A start right after an end finds the microphone still closing the ended take, and the
// recording would not start. An answered edge waits for that briefly, then says why it did not act.
bool TriggerHook::wait_until_previous_take_stopped(const Pending& event) {
    constexpr auto PATIENCE = std::chrono::seconds(1);
    const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
    while (context_.recording && context_.recording()) {
        if (std::chrono::steady_clock::now() >= give_up || !event.still_wanted()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Judged by what changed: the controller's take, and whether its recording runs.
EdgeOutcome TriggerHook::handle_answered(const Pending& event) {
    if (event.still_wanted && !event.still_wanted()) {
        return EdgeOutcome::too_late;
    }
    const bool was_active = context_.take_active();
    const bool starts =
        event.edge == TriggerEdge::down || (event.edge == TriggerEdge::toggle && !was_active);
    if (starts && !was_active) {
        // A "down" of this source whose take ended another way holds nothing any more.
        down_[event.source] = false;
        if (!wait_until_previous_take_stopped(event)) {
            return EdgeOutcome::previous_take_stopping;
        }
    }
    handle(event);
    const bool active = context_.take_active();
    if (was_active != active) {
        if (active && context_.recording && !context_.recording()) {
            // The press found no microphone to open: the key is let go again, so the next
            // start is a start and not the end of a take that never ran.
            end_take();
            down_[event.source] = false;
            return EdgeOutcome::not_started;
        }
        return EdgeOutcome::acted;
    }
    if (starts) {
        // A start that the controller did not take (a hotkey it does not listen for).
        return was_active ? EdgeOutcome::already_recording : EdgeOutcome::not_started;
    }
    return EdgeOutcome::nothing_to_end;
}

void TriggerHook::handle(const Pending& event) {
    const std::size_t i = event.source;
    const bool loses_releases = sources_[i]->may_lose_releases();
    switch (event.edge) {
        case TriggerEdge::down: {
            if (down_[i]) {
                if (!loses_releases) {
                    return;  // auto-repeat of a held key
                }
                // The release of the earlier press never came.
                if (context_.take_active()) {
                    if (context_.note) {
                        context_.note(sources_[i]->name() +
                                      ": press while recording (its release was lost); ending the "
                                      "take");
                    }
                    if (context_.toggle_mode()) {
                        release();  // the lost release
                        press();    // this press ends the take; its own release follows
                    } else {
                        release();
                        down_[i] = false;
                    }
                    return;
                }
                release();  // clears what the controller still believes held
            }
            down_[i] = true;
            press();
            return;
        }
        case TriggerEdge::up:
            if (down_[i]) {
                down_[i] = false;
                release();
            }
            return;
        case TriggerEdge::toggle:
            if (context_.toggle_mode()) {
                press();
                release();
            } else if (context_.take_active()) {
                release();
            } else {
                press();
            }
            return;
    }
}

}  // namespace mirelo::platform
