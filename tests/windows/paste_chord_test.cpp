/*
 * Checks the synthetic paste chord by its effect, clipboard text arriving in a focused edit
 * control, and by its form, the key events a keyboard hook reports. The first test needs the focus
 * and the clipboard in place before it sends the chord, and pumps messages while waiting because
 * the edit control belongs to its own thread. The second collects events from the hook's callbacks
 * in a log guarded by a mutex.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/synthetic_input.h"
#include "windows_test_support.h"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;

bool set_clipboard_text(const std::wstring& text) {
    if (!OpenClipboard(nullptr)) {
        return false;
    }
    EmptyClipboard();
    // The terminating null is part of the CF_UNICODETEXT format: 12 characters take 13 * 2 = 26
    // bytes.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (memory != nullptr) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        // After a successful SetClipboardData the system owns the memory, so it is freed here only
        // on failure.
        if (!ok) {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    return ok;
}

std::wstring window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // GetWindowTextW also writes a terminating null, so the buffer has one more character, which
    // the resize below drops.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

TEST(PasteChord, PastesTheClipboardIntoTheFocusedEditControl) {
    MIRELO_REQUIRE_DESKTOP();
    HWND edit =
        CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE | ES_AUTOHSCROLL, 100,
                        100, 400, 80, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);
    SetForegroundWindow(edit);
    SetFocus(edit);
    ASSERT_TRUE(testing::pump_until([&] { return GetFocus() == edit; }));
    const std::wstring text = L"音声入力のテスト 123";
    ASSERT_TRUE(set_clipboard_text(text));

    create_synthetic_input()->send_paste_chord();

    EXPECT_TRUE(testing::pump_until([&] { return window_text(edit) == text; }, 5s))
        << "the edit control holds " << window_text(edit).size() << " characters";
    DestroyWindow(edit);
}

TEST(PasteChord, SendsCtrlDownVDownVUpCtrlUp) {
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> keys;
        void add(std::string entry) {
            {
                std::lock_guard lock(mutex);
                keys.push_back(std::move(entry));
            }
            changed.notify_all();
        }
    } log;
    auto name = [](const HookKey& key) {
        // Keys without a name are logged by virtual-key code, so V, code 86, becomes "vk:86"; -1
        // marks a missing code.
        return key.is_named() ? "Key." + key.name : "vk:" + std::to_string(key.vk.value_or(-1));
    };
    auto hook = create_keyboard_hook();
    ASSERT_TRUE(hook->start([&](const HookKey& key) { log.add("+" + name(key)); },
                            [&](const HookKey& key) { log.add("-" + name(key)); }))
        << hook->last_error();

    create_synthetic_input()->send_paste_chord();

    std::unique_lock lock(log.mutex);
    // A timeout is not checked here: the comparison below then fails and prints the keys that did
    // arrive.
    log.changed.wait_for(lock, 5s, [&] { return log.keys.size() >= 4; });
    const std::vector<std::string> expected = {"+Key.ctrl", "+vk:86", "-vk:86", "-Key.ctrl"};
    EXPECT_EQ(log.keys, expected);
    // The callbacks lock this mutex in add, so it is released first and none can be stuck on it
    // while the hook stops.
    lock.unlock();
    hook->stop();
}

}  // namespace
}  // namespace mirelo::platform
