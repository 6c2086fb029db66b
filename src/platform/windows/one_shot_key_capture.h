#pragma once
// The hotkey capture of the settings window on Windows: a temporary listener on the global
// keyboard hook that takes the first key pressed, reports it once and stops. Escape cancels. The
// key is not swallowed: it also reaches the focused application.
//
// The result comes on the listener's thread; the window hands it to the UI thread itself. After
// cancel() (or the destructor) returns, no result arrives any more, so a window that closes
// while the capture waits just destroys it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/keyboard_hook.h"

namespace mirelo::platform::windows {

class OneShotKeyCapture {
  public:
    // The first key pressed, or nothing when it was Escape (the capture is cancelled). It runs
    // on the listener's thread and must not call cancel() or destroy the capture.
    using ResultHandler = std::function<void(std::optional<HookKey>)>;

    explicit OneShotKeyCapture(std::unique_ptr<KeyboardHook> hook);
    ~OneShotKeyCapture();
    OneShotKeyCapture(const OneShotKeyCapture&) = delete;
    OneShotKeyCapture& operator=(const OneShotKeyCapture&) = delete;

    // Starts listening; false (see last_error) when the hook cannot start. One capture per object.
    bool start(ResultHandler on_result);
    // Stops listening; no result is delivered after it returns. Safe to call at any time.
    void cancel();
    // Whether the capture still waits for a key.
    bool is_waiting() const;
    std::string last_error() const;

  private:
    void on_press(const HookKey& key);
    void stop_when_done();

    std::unique_ptr<KeyboardHook> hook_;
    ResultHandler on_result_;
    mutable std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    bool started_ = false;
    std::thread stopper_;
};

// A capture on this system's keyboard hook.
std::unique_ptr<OneShotKeyCapture> create_one_shot_key_capture();

}  // namespace mirelo::platform::windows
