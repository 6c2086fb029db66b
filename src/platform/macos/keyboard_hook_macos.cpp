// The macOS global keyboard hook: a listen-only Quartz event tap, reached through dlopen so this
// file needs no framework headers.
//
// The system disables a tap whose callback is slow (kCGEventTapDisabledByTimeout), and the press
// handler opens an audio stream. So the tap's run-loop thread only queues each key and re-enables
// the tap when told it was disabled; a dispatcher thread runs the handlers.
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/keyboard_hook.h"
#include "platform/portable/mac_key_table.h"

namespace mirelo::platform {

namespace {

// The few Quartz and Core Foundation types and constants used, as the C API defines them.
using CFTypeRef = const void*;
using CFRunLoopRef = void*;
using CFMachPortRef = void*;
using CFRunLoopSourceRef = void*;
using CFStringRef = const void*;
using CGEventRef = void*;
using CGEventTapProxy = void*;
using CGEventType = std::uint32_t;
using CGEventMask = std::uint64_t;
using CGEventFlags = std::uint64_t;
using CGEventTapCallBack = CGEventRef (*)(CGEventTapProxy, CGEventType, CGEventRef, void*);

constexpr CGEventType kKeyDown = 10;
constexpr CGEventType kKeyUp = 11;
constexpr CGEventType kFlagsChanged = 12;
constexpr CGEventType kTapDisabledByTimeout = 0xFFFFFFFE;
constexpr CGEventType kTapDisabledByUserInput = 0xFFFFFFFF;
constexpr std::uint32_t kSessionEventTap = 1;
constexpr std::uint32_t kHeadInsertEventTap = 0;
constexpr std::uint32_t kTapOptionListenOnly = 1;
constexpr std::uint32_t kKeyboardEventKeycode = 9;

// The function table is filled by load() and has to be complete before any member is called, as
// the callers do not test single pointers.
struct Quartz {
    void* application_services = nullptr;
    void* core_foundation = nullptr;
    CFMachPortRef (*tap_create)(std::uint32_t, std::uint32_t, std::uint32_t, CGEventMask,
                                CGEventTapCallBack, void*) = nullptr;
    void (*tap_enable)(CFMachPortRef, bool) = nullptr;
    std::int64_t (*get_integer_field)(CGEventRef, std::uint32_t) = nullptr;
    CGEventFlags (*get_flags)(CGEventRef) = nullptr;
    CFRunLoopSourceRef (*create_source)(CFTypeRef, CFMachPortRef, long) = nullptr;
    CFRunLoopRef (*current_loop)() = nullptr;
    void (*add_source)(CFRunLoopRef, CFRunLoopSourceRef, CFStringRef) = nullptr;
    std::int32_t (*run_in_mode)(CFStringRef, double, unsigned char) = nullptr;
    void (*stop)(CFRunLoopRef) = nullptr;
    void (*release)(CFTypeRef) = nullptr;
    // These two are addresses of string variables inside Core Foundation, not the strings
    // themselves, so each use dereferences them.
    const CFStringRef* common_modes = nullptr;
    const CFStringRef* default_mode = nullptr;

    bool load() {
        application_services =
            dlopen("/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices",
                   RTLD_LAZY);
        core_foundation =
            dlopen("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", RTLD_LAZY);
        if (application_services == nullptr || core_foundation == nullptr) {
            return false;
        }
        bind(application_services, "CGEventTapCreate", tap_create);
        bind(application_services, "CGEventTapEnable", tap_enable);
        bind(application_services, "CGEventGetIntegerValueField", get_integer_field);
        bind(application_services, "CGEventGetFlags", get_flags);
        bind(core_foundation, "CFMachPortCreateRunLoopSource", create_source);
        bind(core_foundation, "CFRunLoopGetCurrent", current_loop);
        bind(core_foundation, "CFRunLoopAddSource", add_source);
        bind(core_foundation, "CFRunLoopRunInMode", run_in_mode);
        bind(core_foundation, "CFRunLoopStop", stop);
        bind(core_foundation, "CFRelease", release);
        common_modes =
            static_cast<const CFStringRef*>(dlsym(core_foundation, "kCFRunLoopCommonModes"));
        default_mode =
            static_cast<const CFStringRef*>(dlsym(core_foundation, "kCFRunLoopDefaultMode"));
        // One missing symbol fails the whole load, so start() can refuse before any thread or tap
        // exists.
        return tap_create && tap_enable && get_integer_field && get_flags && create_source &&
               current_loop && add_source && run_in_mode && stop && release && common_modes &&
               default_mode;
    }

    // F is deduced from the member passed in, so the cast always matches the declared signature. A
    // missing symbol leaves the member null for the test at the end of load().
    template <typename F>
    static void bind(void* library, const char* name, F& function) {
        function = reinterpret_cast<F>(dlsym(library, name));
    }
};

struct KeyEvent {
    HookKey key;
    bool press;
};

// Shared by the tap thread, the dispatcher and the hook object.
struct TapSession {
    Quartz quartz;
    KeyboardHook::KeyHandler on_press;
    KeyboardHook::KeyHandler on_release;
    CFMachPortRef tap = nullptr;
    // Null until the tap thread has published its run loop; stop() has to allow for that.
    std::atomic<CFRunLoopRef> loop{nullptr};
    std::atomic<bool> alive{false};
    std::atomic<bool> stop_requested{false};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<KeyEvent> queue;
    // Guarded by mutex, like the queue, because the dispatcher's wait condition reads both.
    bool stopping = false;

    // Called on the tap thread, so it holds the lock just long enough to append. Notifying after
    // the lock is released lets the dispatcher take the mutex at once when it wakes.
    void push(KeyEvent event) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(event));
        }
        wake.notify_one();
    }

    // Body of the dispatcher thread: it takes one event at a time in arrival order, so a key's
    // press handler has returned before its release handler starts.
    void dispatch_until_stopped() {
        for (;;) {
            KeyEvent event;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                // Stopping wins over a filled queue: events still waiting are dropped, and no
                // further handler is started.
                if (stopping) {
                    return;
                }
                event = std::move(queue.front());
                queue.pop_front();
            }
            // The lock is already released here. The tap thread can go on queueing while a handler
            // is slow, and a handler may call stop(), which takes the same mutex.
            const auto& handler = event.press ? on_press : on_release;
            if (handler) {
                try {
                    handler(event.key);
                } catch (...) {
                    // The handlers log their own failures; the listener goes on.
                }
            }
        }
    }
};

// Runs on the tap thread, inside run_in_mode, because the tap's source is added to that thread's
// loop. The user pointer is the raw session, kept alive by the shared_ptr that the thread's lambda
// holds.
CGEventRef tap_callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* user) {
    auto* session = static_cast<TapSession*>(user);
    // These two types are notices about the tap rather than keys, so they are handled before any
    // field of the event is read. Without the call to tap_enable the tap would stay silent from
    // then on.
    if (type == kTapDisabledByTimeout || type == kTapDisabledByUserInput) {
        session->quartz.tap_enable(session->tap, true);
        return event;
    }
    const int code =
        static_cast<int>(session->quartz.get_integer_field(event, kKeyboardEventKeycode));
    if (type == kKeyDown || type == kKeyUp) {
        session->push({mac_keys::hook_key(code), type == kKeyDown});
    } else if (type == kFlagsChanged) {
        // A modifier sends the same event type when it goes down and when it comes up, so the
        // direction has to be worked out from the key code and the flags. Pressing and releasing
        // Shift gives two events of type 12, and an empty result queues nothing.
        if (auto down = mac_keys::modifier_is_down(code, session->quartz.get_flags(event))) {
            session->push({mac_keys::hook_key(code), *down});
        }
    }
    return event;
}

class EventTapHook final : public KeyboardHook {
  public:
    ~EventTapHook() override { stop(); }

    bool start(KeyHandler on_press, KeyHandler on_release) override {
        // A running hook keeps its present handlers; the ones passed in are ignored until stop()
        // has been called.
        if (is_alive()) {
            return true;
        }
        // The tap thread of an earlier session may have ended while its std::thread is still
        // joinable. Assigning a new thread over a joinable one would terminate the program, so the
        // old session is cleared first.
        stop();
        auto session = std::make_shared<TapSession>();
        if (!session->quartz.load()) {
            last_error_ = "the Quartz event functions cannot be loaded";
            return false;
        }
        session->on_press = std::move(on_press);
        session->on_release = std::move(on_release);
        // Each event type is the number of a bit: types 10, 11 and 12 give 1024 + 2048 + 4096 =
        // 7168.
        const CGEventMask mask = (1ULL << kKeyDown) | (1ULL << kKeyUp) | (1ULL << kFlagsChanged);
        session->tap =
            session->quartz.tap_create(kSessionEventTap, kHeadInsertEventTap, kTapOptionListenOnly,
                                       mask, tap_callback, session.get());
        if (session->tap == nullptr) {
            last_error_ = "the event tap was refused (no accessibility or input monitoring right)";
            return false;
        }
        // Set before the threads start, so is_alive() is already true when start() returns and the
        // tap thread's final false cannot be overwritten.
        session->alive = true;
        session_ = session;
        // Both lambdas hold their own shared_ptr, so the session outlives the hook object if a
        // thread has to be detached.
        dispatcher_ = std::thread([session] { session->dispatch_until_stopped(); });
        tap_thread_ = std::thread([session] {
            Quartz& q = session->quartz;
            CFRunLoopSourceRef source = q.create_source(nullptr, session->tap, 0);
            // A run loop belongs to the thread that asks for it, so this must be called here and
            // not in start().
            session->loop = q.current_loop();
            // The default mode, in which the loop runs below, is one of the common modes, so the
            // source is served there.
            q.add_source(session->loop, source, *q.common_modes);
            q.tap_enable(session->tap, true);
            // Bounded runs, so a stop that comes before the loop runs is still seen.
            while (!session->stop_requested) {
                q.run_in_mode(*q.default_mode, 0.5, false);
            }
            q.release(source);
            q.release(session->tap);
            session->alive = false;
        });
        return true;
    }

    void stop() override {
        if (!session_) {
            return;
        }
        // The flag goes up before the loop is stopped; otherwise the tap thread could leave one
        // run, find no request and begin another. If the loop is not published yet or not yet
        // running, the flag is seen before the first run or after at most one run of 0.5 seconds.
        session_->stop_requested = true;
        if (CFRunLoopRef loop = session_->loop) {
            session_->quartz.stop(loop);
        }
        {
            // Changing the flag under the mutex keeps the dispatcher from missing the wake-up
            // between testing its condition and going to sleep.
            std::lock_guard lock(session_->mutex);
            session_->stopping = true;
        }
        session_->wake.notify_all();
        // The tap thread is joined first. When a handler calls stop(), this is still a real join,
        // and only the dispatcher is detached.
        join_or_detach(tap_thread_);
        join_or_detach(dispatcher_);
        session_.reset();
    }

    bool is_alive() const override { return session_ && session_->alive; }
    bool knows_alt_gr() const override { return false; }
    std::string last_error() const override { return last_error_; }

  private:
    // A thread that joins itself would deadlock, so the calling thread is detached instead. The
    // empty thread object left by either path makes a second call do nothing.
    static void join_or_detach(std::thread& thread) {
        if (!thread.joinable()) {
            return;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // stop() from a handler: the thread ends after it returns
        } else {
            thread.join();
        }
    }

    std::shared_ptr<TapSession> session_;
    std::thread tap_thread_;
    std::thread dispatcher_;
    std::string last_error_;
};

}  // namespace

std::unique_ptr<KeyboardHook> create_keyboard_hook() {
    return std::make_unique<EventTapHook>();
}

}  // namespace mirelo::platform
