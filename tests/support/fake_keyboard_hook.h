#pragma once
// A keyboard hook that tests drive by hand: press()/release() call the handlers on the caller's
// thread, die() makes it look like a listener whose thread ended. A shared Probe records what
// the hooks a factory made were asked to do.

#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"

namespace mirelo::testing {

class FakeKeyboardHook : public platform::KeyboardHook {
  public:
    struct Probe {
        int created = 0;
        int started = 0;
        int stopped = 0;
        FakeKeyboardHook* current = nullptr;         // the hook made last, while it exists
        std::vector<platform::HookKey> hotkey_keys;  // as told last
    };

    explicit FakeKeyboardHook(std::shared_ptr<Probe> probe = std::make_shared<Probe>(),
                              bool knows_alt_gr = true, bool start_succeeds = true)
        : probe_(std::move(probe)), knows_alt_gr_(knows_alt_gr), start_succeeds_(start_succeeds) {
        ++probe_->created;
        probe_->current = this;
    }
    ~FakeKeyboardHook() override {
        if (probe_->current == this) {
            probe_->current = nullptr;
        }
    }

    bool start(KeyHandler on_press, KeyHandler on_release) override {
        ++probe_->started;
        if (!start_succeeds_) {
            return false;
        }
        on_press_ = std::move(on_press);
        on_release_ = std::move(on_release);
        alive_ = true;
        return true;
    }
    void stop() override {
        ++probe_->stopped;
        alive_ = false;
    }
    void set_hotkey_keys(const std::vector<platform::HookKey>& keys) override {
        probe_->hotkey_keys = keys;
    }
    bool is_alive() const override { return alive_; }
    bool knows_alt_gr() const override { return knows_alt_gr_; }
    std::string last_error() const override { return start_succeeds_ ? "" : "no keyboard here"; }

    void press(const platform::HookKey& key) const {
        if (alive_ && on_press_) {
            on_press_(key);
        }
    }
    void release(const platform::HookKey& key) const {
        if (alive_ && on_release_) {
            on_release_(key);
        }
    }
    void die() { alive_ = false; }

  private:
    std::shared_ptr<Probe> probe_;
    bool knows_alt_gr_;
    bool start_succeeds_;
    KeyHandler on_press_;
    KeyHandler on_release_;
    bool alive_ = false;
};

}  // namespace mirelo::testing
