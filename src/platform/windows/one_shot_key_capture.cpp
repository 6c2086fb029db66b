#include "platform/windows/one_shot_key_capture.h"

namespace mirelo::platform::windows {

OneShotKeyCapture::OneShotKeyCapture(std::unique_ptr<KeyboardHook> hook) : hook_(std::move(hook)) {}

OneShotKeyCapture::~OneShotKeyCapture() {
    cancel();
}

bool OneShotKeyCapture::start(ResultHandler on_result) {
    {
        std::lock_guard lock(mutex_);
        if (started_) {
            return false;
        }
        started_ = true;
        on_result_ = std::move(on_result);
    }
    if (!hook_->start([this](const HookKey& key) { on_press(key); }, nullptr)) {
        std::lock_guard lock(mutex_);
        done_ = true;
        return false;
    }
    // The hook cannot be stopped from its own handler, so a thread of the capture stops it once
    // the key has been taken.
    stopper_ = std::thread([this] { stop_when_done(); });
    return true;
}

void OneShotKeyCapture::on_press(const HookKey& key) {
    // The result is delivered under the lock, so cancel() waits for a delivery in progress.
    std::lock_guard lock(mutex_);
    if (done_) {
        return;
    }
    done_ = true;
    if (on_result_) {
        try {
            on_result_(key.is_named() && key.name == "esc" ? std::nullopt
                                                           : std::optional<HookKey>(key));
        } catch (...) {
            // The capture ends either way.
        }
    }
    done_changed_.notify_all();
}

void OneShotKeyCapture::stop_when_done() {
    {
        std::unique_lock lock(mutex_);
        done_changed_.wait(lock, [this] { return done_; });
    }
    hook_->stop();
}

void OneShotKeyCapture::cancel() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    if (stopper_.joinable()) {
        stopper_.join();
    }
    hook_->stop();
}

bool OneShotKeyCapture::is_waiting() const {
    std::lock_guard lock(mutex_);
    return started_ && !done_;
}

std::string OneShotKeyCapture::last_error() const {
    return hook_->last_error();
}

std::unique_ptr<OneShotKeyCapture> create_one_shot_key_capture() {
    return std::make_unique<OneShotKeyCapture>(create_keyboard_hook());
}

}  // namespace mirelo::platform::windows
