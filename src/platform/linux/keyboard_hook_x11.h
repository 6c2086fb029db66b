#pragma once
// The X11 global keyboard hook: XInput 2.2 raw key events selected on the root window for the
// master devices, read on a thread with its own Display connection.
//
// Raw events reach every client that selects them, whichever window has the focus, so nothing is
// grabbed and nothing is taken from the focused application. XTest-injected keys are reported
// like any other key. When the connection dies (the server went away, or killed this client) the
// thread ends and is_alive() turns false; the process goes on.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/keyboard_hook.h"

namespace mirelo::platform::x11 {

class X11KeyboardHook final : public KeyboardHook {
  public:
    // `display_name` as XOpenDisplay takes it; empty means $DISPLAY.
    explicit X11KeyboardHook(std::string display_name = {});
    ~X11KeyboardHook() override;
    X11KeyboardHook(const X11KeyboardHook&) = delete;
    X11KeyboardHook& operator=(const X11KeyboardHook&) = delete;

    bool start(KeyHandler on_press, KeyHandler on_release) override;
    // Stops and joins the thread; from a handler on the hook's own thread it only asks it to end.
    void stop() override;
    bool is_alive() const override;
    bool knows_alt_gr() const override { return true; }
    std::string last_error() const override;

    // What the listener thread shares with the hook object, so a thread left to end by itself
    // never touches a destroyed hook.
    struct Connection;

  private:
    bool fail(std::string reason);

    std::string display_name_;
    std::shared_ptr<Connection> connection_;
    std::thread thread_;
    mutable std::mutex error_mutex_;
    std::string last_error_;
};

}  // namespace mirelo::platform::x11
