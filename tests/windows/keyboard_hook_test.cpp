#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/windows/one_shot_key_capture.h"
#include "windows_test_support.h"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;

// The key string the hotkey listener makes of a key object, the simple way.
std::string key_string(const HookKey& key) {
    return key.is_named() ? "Key." + key.name : "vk:" + std::to_string(key.vk.value_or(-1));
}

// A scan code of 0 means that send_keys looks it up from the virtual key.
struct KeyStroke {
    WORD vk;
    bool up;
    WORD scan = 0;
    bool extended = false;
};

// The strokes go out in one SendInput call, so other input can't slip in between them. A failed
// assertion leaves only this helper; the calling test carries on.
void send_keys(const std::vector<KeyStroke>& strokes) {
    std::vector<INPUT> inputs;
    for (const KeyStroke& stroke : strokes) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = stroke.vk;
        // The lookup yields the ordinary scan code, so the fake Ctrl of AltGr has to pass its
        // 0x21D explicitly.
        input.ki.wScan =
            stroke.scan != 0 ? stroke.scan : static_cast<WORD>(MapVirtualKeyW(stroke.vk, 0));
        input.ki.dwFlags =
            (stroke.up ? KEYEVENTF_KEYUP : 0) | (stroke.extended ? KEYEVENTF_EXTENDEDKEY : 0);
        inputs.push_back(input);
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
              inputs.size());
}

// The events a handler saw, "+" for presses and "-" for releases, in order.
class KeyLog {
  public:
    KeyboardHook::KeyHandler presses() {
        // The handler keeps a pointer to this log, so the hook must be stopped before the log is
        // destroyed.
        return [this](const HookKey& key) { add("+" + key_string(key)); };
    }
    KeyboardHook::KeyHandler releases() {
        return [this](const HookKey& key) { add("-" + key_string(key)); };
    }
    void add(const std::string& entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        }
        changed_.notify_all();
    }
    // The entries once there are at least `count` of them (or what came within the time).
    std::vector<std::string> wait_for(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        // When the time runs out, the shorter list is returned without an error, so callers have
        // to check the size or the contents.
        changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
        return entries_;
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A plain low-level hook of another "program", installed before ours, on its own thread.
class EarlierHook {
  public:
    EarlierHook() {
        // The thread starts in the constructor body, when all members exist, because run() uses
        // the mutex and the condition variable at once.
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        // Waiting here fixes the order of the hooks. Windows calls the most recently installed one
        // first, so a hook started afterwards runs before this one and can be caught swallowing
        // keys.
        ready_.wait(lock, [this] { return thread_id_ != 0; });
    }
    ~EarlierHook() {
        // WM_QUIT makes GetMessageW return 0, so the thread removes its hook and ends. Without it
        // the join would wait forever.
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    std::vector<std::string> wait_for(size_t count) { return log_.wait_for(count); }

  private:
    static LRESULT CALLBACK procedure(int code, WPARAM message, LPARAM data) {
        if (code == HC_ACTION && current_ != nullptr) {
            const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
            const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
            current_->log_.add((up ? "-" : "+") + std::to_string(info->vkCode));
        }
        // Passing the event on keeps this witness from swallowing keys itself.
        return CallNextHookEx(nullptr, code, message, data);
    }
    void run() {
        MSG message;
        // This call makes the system create the thread's message queue; without a queue, the
        // destructor's PostThreadMessageW could fail.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        // Set before the hook is installed, so the procedure finds its object from the first key
        // on.
        current_ = this;
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, procedure, GetModuleHandleW(nullptr), 0);
        {
            // The id is published only after the hook call has returned, since a nonzero value is
            // what releases the constructor.
            std::lock_guard lock(mutex_);
            thread_id_ = GetCurrentThreadId();
        }
        ready_.notify_all();
        // Windows calls a low-level hook on the thread that installed it, while that thread
        // fetches messages, so this loop has to keep running.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        UnhookWindowsHookEx(hook);
    }

    // A hook procedure is a plain function without a context argument. A thread-local pointer
    // leads it to its object, as it runs on the installing thread.
    static inline thread_local EarlierHook* current_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    DWORD thread_id_ = 0;
    KeyLog log_;
};

class KeyboardHookTest : public ::testing::Test {
  protected:
    void SetUp() override { hook_ = create_keyboard_hook(); }
    // Members are destroyed in reverse order, so log_ goes before hook_. Stopping here ends the
    // reports while the log still exists.
    void TearDown() override { hook_->stop(); }
    std::unique_ptr<KeyboardHook> hook_;
    KeyLog log_;
};

TEST_F(KeyboardHookTest, SentKeysArriveAsPressAndReleaseInOrderWithTheirKeyStrings) {
    ASSERT_TRUE(hook_->start(log_.presses(), log_.releases())) << hook_->last_error();
    EXPECT_TRUE(hook_->is_alive());
    send_keys({{'A', false},
               {'A', true},
               {VK_RMENU, false, 0, true},
               {VK_RMENU, true, 0, true},
               {VK_F5, false},
               {VK_F5, true},
               {VK_RCONTROL, false, 0, true},
               {VK_RCONTROL, true, 0, true},
               {VK_RSHIFT, false},
               {VK_RSHIFT, true},
               {VK_ESCAPE, false},
               {VK_ESCAPE, true}});
    const std::vector<std::string> expected = {
        "+vk:65",      "-vk:65",      "+Key.alt_r",   "-Key.alt_r",   "+Key.f5",  "-Key.f5",
        "+Key.ctrl_r", "-Key.ctrl_r", "+Key.shift_r", "-Key.shift_r", "+Key.esc", "-Key.esc",
    };
    EXPECT_EQ(log_.wait_for(expected.size()), expected);
}

TEST_F(KeyboardHookTest, AHookInstalledBeforeOursStillSeesEveryKey) {
    EarlierHook earlier;
    ASSERT_TRUE(hook_->start(log_.presses(), log_.releases())) << hook_->last_error();
    send_keys({{'Q', false}, {'Q', true}, {VK_RMENU, false, 0, true}, {VK_RMENU, true, 0, true}});
    EXPECT_EQ(log_.wait_for(4).size(), 4u);
    // These are raw virtual key numbers: 81 is 'Q' and 165 is VK_RMENU.
    const std::vector<std::string> expected_raw = {"+81", "-81", "+165", "-165"};
    const std::vector<std::string> raw = earlier.wait_for(4);
    ASSERT_EQ(raw.size(), 4u) << "our hook swallowed keys";
    EXPECT_EQ(raw[0], expected_raw[0]);
    EXPECT_EQ(raw[1], expected_raw[1]);
    // WORKAROUND: Wine passes the side-neutral VK_MENU (18) to hooks for a sent VK_RMENU.
    EXPECT_TRUE(raw[2] == "+165" || raw[2] == "+18") << raw[2];
    EXPECT_TRUE(raw[3] == "-165" || raw[3] == "-18") << raw[3];
}

// Right Alt alone, pressed and released, would open the focused window's menu bar; with the
// mask key in between the system sees no lone Alt. Our handlers never hear the mask.
TEST_F(KeyboardHookTest, AnAltHotkeyIsMaskedBetweenItsPressAndRelease) {
    EarlierHook witness;  // called after ours, so it sees what the desktop gets
    hook_->set_hotkey_keys({HookKey::named("alt_r"), HookKey::named("alt_gr")});
    ASSERT_TRUE(hook_->start(log_.presses(), log_.releases())) << hook_->last_error();
    send_keys({{VK_RMENU, false, 0, true}});
    ASSERT_EQ(log_.wait_for(1).size(), 1u);
    std::this_thread::sleep_for(100ms);  // held, as a hand holds it
    send_keys({{VK_RMENU, true, 0, true}, {'Q', false}, {'Q', true}});
    const std::vector<std::string> ours = {"+Key.alt_r", "-Key.alt_r", "+vk:81", "-vk:81"};
    EXPECT_EQ(log_.wait_for(ours.size()), ours);
    std::vector<std::string> raw = witness.wait_for(6);
    ASSERT_EQ(raw.size(), 6u) << ::testing::PrintToString(raw);
    // WORKAROUND: Wine passes the side-neutral VK_MENU (18) to hooks for a sent VK_RMENU.
    for (std::string& key : raw) {
        key = key == "+18" ? "+165" : key == "-18" ? "-165" : key;
    }
    const std::vector<std::string> desktop = {"+165", "+232", "-232", "-165", "+81", "-81"};
    EXPECT_EQ(raw, desktop);
}

TEST_F(KeyboardHookTest, StopsAndRestarts) {
    EarlierHook witness;
    ASSERT_TRUE(hook_->start(log_.presses(), log_.releases())) << hook_->last_error();
    send_keys({{'1', false}, {'1', true}});
    ASSERT_EQ(log_.wait_for(2).size(), 2u);

    hook_->stop();
    EXPECT_FALSE(hook_->is_alive());
    send_keys({{'2', false}, {'2', true}});
    // The witness counts from the start of the test: two events for '1' and two for '2'.
    ASSERT_EQ(witness.wait_for(4).size(), 4u);  // the keys went by
    // Handlers may run later than the hook, so a wrong report gets a moment to show up.
    Sleep(100);
    EXPECT_EQ(log_.entries().size(), 2u) << "a stopped hook reported keys";

    ASSERT_TRUE(hook_->start(log_.presses(), log_.releases())) << hook_->last_error();
    EXPECT_TRUE(hook_->is_alive());
    send_keys({{'3', false}, {'3', true}});
    // The log carries over the restart, so the strokes of '1' (49) and '3' (51) are expected, with
    // no 50 between them.
    const std::vector<std::string> expected = {"+vk:49", "-vk:49", "+vk:51", "-vk:51"};
    EXPECT_EQ(log_.wait_for(4), expected);
    hook_->stop();
    hook_->stop();  // twice is harmless
}

TEST_F(KeyboardHookTest, ASlowHandlerHoldsUpNeitherTheHookNorLaterKeys) {
    EarlierHook witness;
    std::atomic<bool> in_slow_handler{false};
    auto slow_first_press = [&](const HookKey& key) {
        // The log is empty only until the first press is added, which happens after the sleep, so
        // later presses aren't delayed.
        if (log_.entries().empty()) {
            in_slow_handler = true;
            std::this_thread::sleep_for(1500ms);
            in_slow_handler = false;
        }
        log_.add("+" + key_string(key));
    };
    ASSERT_TRUE(hook_->start(slow_first_press, log_.releases())) << hook_->last_error();
    send_keys({{'S', false}});
    // The other keys are sent only once the handler is known to be asleep; otherwise they could
    // pass before it blocks and prove nothing.
    ASSERT_TRUE(testing::pump_until([&] { return in_slow_handler.load(); }, 5000ms));
    send_keys({{'S', true}, {'T', false}, {'T', true}});
    // The other program's hook got the keys while our handler still slept.
    EXPECT_EQ(witness.wait_for(4).size(), 4u);
    // This has to be checked before waiting for the log, while the 1.5 seconds of sleep are still
    // running.
    EXPECT_TRUE(in_slow_handler) << "the keys waited for the handler";
    const std::vector<std::string> expected = {"+vk:83", "-vk:83", "+vk:84", "-vk:84"};
    EXPECT_EQ(log_.wait_for(4, 10s), expected);
    EXPECT_TRUE(hook_->is_alive());
}

TEST_F(KeyboardHookTest, AltGrIsReportedAsItsOwnKeyAndItsFakeCtrlIsNot) {
    EXPECT_TRUE(hook_->knows_alt_gr());
    ASSERT_TRUE(hook_->start(log_.presses(), log_.releases())) << hook_->last_error();
    // What an AltGr layout makes of the right Alt key: a left Ctrl with scan code 0x21D first.
    send_keys({{VK_LCONTROL, false, 0x21D},
               {VK_RMENU, false, 0, true},
               {VK_LCONTROL, true, 0x21D},
               {VK_RMENU, true, 0, true}});
    // Four events go in and two come out. A reported fake Ctrl would take the first place in the
    // list, so waiting for two entries is enough to notice it.
    const std::vector<std::string> expected = {"+Key.alt_gr", "-Key.alt_gr"};
    EXPECT_EQ(log_.wait_for(2), expected);
}

TEST_F(KeyboardHookTest, AHandlerThatThrowsDoesNotEndTheListener) {
    auto throwing = [&](const HookKey& key) {
        log_.add("+" + key_string(key));
        throw std::runtime_error("handler failure");
    };
    // With no release handler, only the presses are logged. The entry for 'Y' shows that the
    // listener survived the exception thrown for 'X'.
    ASSERT_TRUE(hook_->start(throwing, nullptr)) << hook_->last_error();
    send_keys({{'X', false}, {'X', true}, {'Y', false}, {'Y', true}});
    const std::vector<std::string> expected = {"+vk:88", "+vk:89"};
    EXPECT_EQ(log_.wait_for(2), expected);
}

class OneShotCaptureTest : public ::testing::Test {
  protected:
    struct Results {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<HookKey>> seen;
    };
    std::shared_ptr<Results> results_ = std::make_shared<Results>();

    windows::OneShotKeyCapture::ResultHandler handler() {
        // The handler holds its own reference to the results instead of the fixture, so a late
        // call still writes to live memory.
        auto results = results_;
        return [results](std::optional<HookKey> key) {
            {
                std::lock_guard lock(results->mutex);
                results->seen.push_back(std::move(key));
            }
            results->changed.notify_all();
        };
    }
    std::vector<std::optional<HookKey>> wait_for_one() {
        std::unique_lock lock(results_->mutex);
        results_->changed.wait_for(lock, 5s, [&] { return !results_->seen.empty(); });
        return results_->seen;
    }
};

TEST_F(OneShotCaptureTest, ReportsTheFirstPressOnceAndStops) {
    EarlierHook witness;
    auto capture = windows::create_one_shot_key_capture();
    ASSERT_TRUE(capture->start(handler())) << capture->last_error();
    EXPECT_TRUE(capture->is_waiting());
    // Both keys go out together, so the press of 'B' follows right behind and would show up as a
    // second result if the capture didn't stop.
    send_keys(
        {{VK_RCONTROL, false, 0, true}, {VK_RCONTROL, true, 0, true}, {'B', false}, {'B', true}});
    ASSERT_EQ(witness.wait_for(4).size(), 4u) << "the capture swallowed keys";
    const auto seen = wait_for_one();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].has_value());
    EXPECT_EQ(key_string(*seen[0]), "Key.ctrl_r");
    // The capture may still count as waiting for a moment after its handler ran, so the state is
    // polled.
    EXPECT_TRUE(testing::pump_until([&] { return !capture->is_waiting(); }));
    Sleep(100);
    std::lock_guard lock(results_->mutex);
    EXPECT_EQ(results_->seen.size(), 1u);
}

TEST_F(OneShotCaptureTest, EscapeCancels) {
    auto capture = windows::create_one_shot_key_capture();
    ASSERT_TRUE(capture->start(handler())) << capture->last_error();
    send_keys({{VK_ESCAPE, false}, {VK_ESCAPE, true}});
    const auto seen = wait_for_one();
    ASSERT_EQ(seen.size(), 1u);
    // Escape does call the handler, with an empty optional, whereas cancel() leads to no call at
    // all.
    EXPECT_FALSE(seen[0].has_value());
}

TEST_F(OneShotCaptureTest, NoResultArrivesAfterCancel) {
    EarlierHook witness;
    auto capture = windows::create_one_shot_key_capture();
    ASSERT_TRUE(capture->start(handler())) << capture->last_error();
    capture->cancel();
    EXPECT_FALSE(capture->is_waiting());
    send_keys({{'C', false}, {'C', true}});
    // Once the witness has both events, an empty result list can't be explained by keys that never
    // arrived.
    ASSERT_EQ(witness.wait_for(2).size(), 2u);
    Sleep(100);
    std::lock_guard lock(results_->mutex);
    EXPECT_TRUE(results_->seen.empty());
}

}  // namespace
}  // namespace mirelo::platform
