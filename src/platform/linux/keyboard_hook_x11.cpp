#include "platform/linux/keyboard_hook_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/linux/x11_keymap.h"
#include "platform/portable/linux_key_table.h"

namespace mirelo::platform::x11 {

namespace {

// WORKAROUND: Xlib's I/O error handler is process-wide, and the one Qt's xcb plugin installs (like
// Xlib's default exit handler) ends the process. A hook connection that dies must only end the
// hook's thread, so a chained handler returns quietly for hook connections and passes every
// other display on to the handler that was installed before it; the per-display exit handler of
// libX11 1.8 then marks the connection lost instead of calling exit().
std::mutex g_io_mutex;
std::set<Display*> g_hook_displays;
XIOErrorHandler g_previous_io_handler = nullptr;

int on_io_error(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_io_mutex);
        if (g_hook_displays.count(display) != 0) {
            return 0;
        }
        previous = g_previous_io_handler;
    }
    return previous != nullptr ? previous(display) : 0;
}

void on_io_error_exit(Display* /*display*/, void* lost_flag) {
    static_cast<std::atomic<bool>*>(lost_flag)->store(true);
}

void register_hook_display(Display* display, std::atomic<bool>* lost_flag) {
    std::lock_guard lock(g_io_mutex);
    g_hook_displays.insert(display);
    XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
    if (previous != on_io_error) {
        g_previous_io_handler = previous;
    }
    XSetIOErrorExitHandler(display, on_io_error_exit, lost_flag);
}

void unregister_hook_display(Display* display) {
    std::lock_guard lock(g_io_mutex);
    g_hook_displays.erase(display);
}

}  // namespace

struct X11KeyboardHook::Connection {
    Display* display = nullptr;
    int xi_opcode = 0;
    int wake_read = -1;
    int wake_write = -1;
    KeyboardHook::KeyHandler on_press;
    KeyboardHook::KeyHandler on_release;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> alive{false};

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        close_display();
        if (wake_read >= 0) {
            close(wake_read);
        }
        if (wake_write >= 0) {
            close(wake_write);
        }
    }

    void close_display() {
        if (display != nullptr) {
            XCloseDisplay(display);
            unregister_hook_display(display);
            display = nullptr;
        }
    }

    void wake() const {
        if (wake_write >= 0) {
            const char byte = 1;
            [[maybe_unused]] ssize_t ignored = write(wake_write, &byte, 1);
        }
    }

    void dispatch(const KeyboardHook::KeyHandler& handler, const HookKey& key) const {
        if (!handler) {
            return;
        }
        try {
            handler(key);
        } catch (...) {
            // The handlers log their own failures; a stray one must not end the listener.
        }
    }

    void handle(XEvent& event) {
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != xi_opcode ||
            !XGetEventData(display, &cookie)) {
            return;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        const int type = raw->evtype;
        const auto keycode = static_cast<KeyCode>(raw->detail);
        XFreeEventData(display, &cookie);
        if (type != XI_RawKeyPress && type != XI_RawKeyRelease) {
            return;
        }
        const KeySym keysym = level0_keysym(display, keycode);
        const HookKey key = linux_keys::hook_key(keysym);
        dispatch(type == XI_RawKeyPress ? on_press : on_release, key);
    }

    void run() {
        const int x_fd = ConnectionNumber(display);
        while (!stop_requested && !lost) {
            while (!stop_requested && !lost && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (lost) {
                    break;
                }
                handle(event);
            }
            if (stop_requested || lost) {
                break;
            }
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
                break;
            }
        }
        if (lost) {
            // WORKAROUND: Xlib's I/O error path takes the display's user lock for this thread and
            // never gives it back (it expects the process to exit), so any other thread would
            // wait for ever in XCloseDisplay. This thread still owns the lock and can close it.
            close_display();
        }
        alive = false;
    }
};

X11KeyboardHook::X11KeyboardHook(std::string display_name)
    : display_name_(std::move(display_name)) {}

X11KeyboardHook::~X11KeyboardHook() {
    stop();
}

bool X11KeyboardHook::fail(std::string reason) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(reason);
    return false;
}

std::string X11KeyboardHook::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

bool X11KeyboardHook::is_alive() const {
    return connection_ != nullptr && connection_->alive;
}

bool X11KeyboardHook::start(KeyHandler on_press, KeyHandler on_release) {
    if (is_alive()) {
        return true;
    }
    stop();

    auto connection = std::make_shared<Connection>();
    connection->on_press = std::move(on_press);
    connection->on_release = std::move(on_release);
    connection->display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (connection->display == nullptr) {
        const char* env = std::getenv("DISPLAY");
        const std::string name = !display_name_.empty() ? display_name_ : env ? env : "";
        return fail("cannot open X display \"" + name + "\"");
    }
    register_hook_display(connection->display, &connection->lost);
    Display* display = connection->display;

    int first_event = 0;
    int first_error = 0;
    if (!XQueryExtension(display, "XInputExtension", &connection->xi_opcode, &first_event,
                         &first_error)) {
        return fail("the X server has no XInput extension");
    }
    // 2.2, not 2.0: a 2.0 client gets no raw events while another client grabs the keyboard.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        return fail("the X server has XInput " + std::to_string(major) + "." +
                    std::to_string(minor) + ", 2.2 is needed");
    }

    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    // Master devices only: XIAllDevices reports every key twice (slave and master).
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof mask_bits), mask_bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    if (connection->lost) {
        return fail("the X connection was lost while selecting key events");
    }

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(std::string("cannot create the wake-up pipe: ") + std::strerror(errno));
    }
    connection->wake_read = pipe_fds[0];
    connection->wake_write = pipe_fds[1];

    connection->alive = true;
    connection_ = connection;
    thread_ = std::thread([connection] { connection->run(); });
    return true;
}

void X11KeyboardHook::stop() {
    if (connection_) {
        connection_->stop_requested = true;
        connection_->wake();
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // called from a handler: the thread ends after it returns
        } else {
            thread_.join();
        }
    }
    connection_.reset();
}

}  // namespace mirelo::platform::x11

namespace mirelo::platform {

std::unique_ptr<KeyboardHook> create_keyboard_hook() {
    return std::make_unique<x11::X11KeyboardHook>();
}

}  // namespace mirelo::platform
