/*
 * Lets a test act as the other X clients, the keyboard and, if needed, the server itself.
 * XConnection owns one display connection; FocusedWindow holds another, so keys injected elsewhere
 * on the same server reach it as ordinary input. PrivateXServer starts an Xvfb whose name can be
 * passed to XConnection. Recorder and eventually replace fixed sleeps with bounded waits for
 * results that arrive from other threads or processes.
 */
#pragma once
// What the X11 tests share: a client connection, XTest key injection, a window of another client
// that holds the focus, a private Xvfb, and a recorder that waits for events from another thread.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawnp below so that Xvfb inherits the test's environment.
extern char** environ;

namespace mirelo::testing {

using namespace std::chrono_literals;

class XConnection {
  public:
    // An empty name becomes a null pointer, which makes Xlib use DISPLAY.
    explicit XConnection(const std::string& name = {})
        : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
        if (display_ == nullptr) {
            throw std::runtime_error("cannot open display " + name);
        }
    }
    ~XConnection() { close(); }
    // A copy would close the same Display a second time.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* get() const { return display_; }
    // May be called early and again by the destructor, because the pointer is cleared. Afterwards
    // get() returns null and the key methods must not be used.
    void close() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
    }

    // Presses or releases the key of `keysym` through XTest, as a real keyboard would.
    void key(KeySym keysym, bool press) const {
        // Finds the key, not the modifiers: XK_a and XK_A give the same keycode, so Shift has to
        // be pressed separately.
        const KeyCode code = XKeysymToKeycode(display_, keysym);
        if (code == 0) {
            throw std::runtime_error("no key has keysym " + std::to_string(keysym));
        }
        XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
        // Returns once the server has processed the request, so injected keys keep their order
        // relative to what the test does next.
        XSync(display_, False);
    }
    void tap(KeySym keysym) const {
        key(keysym, true);
        key(keysym, false);
    }

  private:
    Display* display_;
};

// A mapped window of its own client that has the keyboard focus and counts the core key
// presses it receives.
class FocusedWindow {
  public:
    FocusedWindow() {
        Display* d = client_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
        // Must precede XMapWindow: without StructureNotifyMask in place the MapNotify could be
        // missed and the loop below would wait forever.
        XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(d, window_);
        for (XEvent event;;) {
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                break;
            }
        }
        // X refuses the focus to a window that is not viewable, hence the wait for MapNotify
        // first.
        XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
    }

    bool has_focus() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(client_.get(), &focus, &revert);
        return focus == window_;
    }

    // The keycodes of the core presses received so far.
    std::vector<unsigned> presses_received() {
        Display* d = client_.get();
        // Brings in the events the server has already sent; the loop then drains them without
        // blocking. Releases are discarded, and presses accumulate over calls.
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress) {
                presses_.push_back(event.xkey.keycode);
            }
        }
        return presses_;
    }

    unsigned keycode(KeySym keysym) const { return XKeysymToKeycode(client_.get(), keysym); }

  private:
    XConnection client_;
    Window window_ = 0;
    std::vector<unsigned> presses_;
};

// An Xvfb of the test's own, on a free display, stopped by its process id.
class PrivateXServer {
  public:
    // Xvfb picks a free display itself and writes its number to the pipe, for example "99\n",
    // which becomes ":99". Reading that line also waits until the server is ready.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-noreset",  "-nolisten",
                                         "tcp",  "-screen",    "0",     "640x480x24"};
        std::vector<char*> argv;
        for (auto& a : args) {
            // These pointers lead into args, which must not change or go away before the spawn.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child keeps only the write end. The parent closes its own copy after the spawn, so
        // the read below sees end of file if Xvfb exits without answering.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start Xvfb");
        }
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            // A constructor that throws gets no destructor call, so the child has to be ended
            // here.
            stop();
            throw std::runtime_error("Xvfb gave no display number");
        }
        name_ = ":" + number;
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& name() const { return name_; }
    // waitpid reaps the child so no zombie stays. Clearing pid_ makes a second call harmless; kill
    // with pid 0 would signal the test's whole process group.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

  private:
    pid_t pid_ = 0;
    std::string name_;
};

// Lines recorded from any thread; wait_for blocks until enough arrived (or a generous limit).
class Recorder {
  public:
    void add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        // Notifies after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    // Returns a copy of what has arrived even when the limit passes, so callers must check the
    // size. Lines added before the call count too.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
        return lines_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Polls every 10 ms. The predicate is tried before the deadline is looked at, so a condition that
// already holds succeeds even with a limit of zero.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace mirelo::testing
