#pragma once
// The push-to-talk key on sway (and compositors that speak its IPC): the user binds the key to
// the do-nothing commands "nop mirelo-ptt-down" and, with --release, "nop mirelo-ptt-up"; sway
// reports every binding it runs to subscribed clients, so the program learns the edges without
// seeing the keyboard. "nop mirelo-toggle" toggles.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/trigger_hook.h"

namespace mirelo::platform::sway {

inline constexpr const char* PTT_DOWN_COMMAND = "mirelo-ptt-down";
inline constexpr const char* PTT_UP_COMMAND = "mirelo-ptt-up";
inline constexpr const char* TOGGLE_COMMAND = "mirelo-toggle";

// The edge a binding event's payload names; nothing for other bindings and unreadable payloads.
std::optional<TriggerEdge> edge_of_binding_event(const std::string& payload);

class SwayBindingSource final : public TriggerSource {
  public:
    // `socket_path` empty: $SWAYSOCK.
    explicit SwayBindingSource(std::string socket_path = {});
    ~SwayBindingSource() override;
    SwayBindingSource(const SwayBindingSource&) = delete;
    SwayBindingSource& operator=(const SwayBindingSource&) = delete;

    std::string name() const override { return "sway IPC bindings"; }
    // The IPC socket this source talks to (the given one, or $SWAYSOCK).
    std::string socket() const;
    bool start(Sink sink) override;
    void stop() override;
    bool is_alive() const override { return alive_; }
    std::string last_error() const override;
    // sway 1.7 never runs a release binding when another key went down during the hold.
    bool may_lose_releases() const override { return true; }

    struct Shared;

  private:
    std::string socket_path_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::atomic<bool> alive_{false};
    mutable std::mutex error_mutex_;
    std::string last_error_;
};

}  // namespace mirelo::platform::sway
