/*
 * Feeds made-up low-level keyboard events to KeyTranslator and compares the results as short
 * strings, "Key." plus a name or "vk:" plus a number. The first test treats every event on its
 * own, while the second sends one sequence through a single translator, because telling AltGr from
 * the right Alt key depends on the events that came before. No hook is installed and no key is
 * really sent.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/key_translation.h"

namespace mirelo::platform::windows {
namespace {

std::string key_string(const std::optional<HookKey>& key) {
    if (!key) {
        return "(none)";
    }
    // A key with neither a name nor a virtual key prints as "vk:-1", which matches no expected
    // string.
    return key->is_named() ? "Key." + key->name : "vk:" + std::to_string(key->vk.value_or(-1));
}

RawKeyEvent press(unsigned vk, unsigned scan = 0, unsigned flags = 0) {
    return {true, vk, scan, flags};
}
RawKeyEvent release(unsigned vk, unsigned scan = 0, unsigned flags = 0) {
    return {false, vk, scan, flags};
}

TEST(KeyTranslation, ReportsSpecialKeysByNameAndOthersByVirtualKey) {
    struct Row {
        RawKeyEvent event;
        const char* expected;
    };
    // The side-neutral codes need more than the virtual key: VK_MENU and VK_CONTROL mean the right
    // key when the extended flag is set, and VK_SHIFT does so for scan code 0x36 rather than 0x2A.
    // Letters and digits keep their number, so 'A' gives "vk:65".
    const Row rows[] = {
        {press(VK_RMENU, 0x38, LLKHF_EXTENDED), "Key.alt_r"},
        {press(VK_LMENU, 0x38), "Key.alt"},
        {press(VK_MENU, 0x38, LLKHF_EXTENDED), "Key.alt_r"},
        {press(VK_MENU, 0x38), "Key.alt"},
        {press(VK_LCONTROL, 0x1D), "Key.ctrl"},
        {press(VK_RCONTROL, 0x1D, LLKHF_EXTENDED), "Key.ctrl_r"},
        {press(VK_CONTROL, 0x1D), "Key.ctrl"},
        {press(VK_CONTROL, 0x1D, LLKHF_EXTENDED), "Key.ctrl_r"},
        {press(VK_LSHIFT, 0x2A), "Key.shift"},
        {press(VK_RSHIFT, 0x36), "Key.shift_r"},
        {press(VK_SHIFT, 0x2A), "Key.shift"},
        {press(VK_SHIFT, 0x36), "Key.shift_r"},
        {press(VK_LWIN), "Key.cmd"},
        {press(VK_RWIN), "Key.cmd_r"},
        {press(VK_CAPITAL), "Key.caps_lock"},
        {press(VK_F1), "Key.f1"},
        {press(VK_F5), "Key.f5"},
        {press(VK_F15), "Key.f15"},
        {press(VK_F24), "Key.f24"},
        {press(VK_ESCAPE), "Key.esc"},
        {press(VK_SPACE), "Key.space"},
        {press(VK_RETURN), "Key.enter"},
        {press(VK_TAB), "Key.tab"},
        {press(VK_BACK), "Key.backspace"},
        {press(VK_DELETE), "Key.delete"},
        {press(VK_HOME), "Key.home"},
        {press(VK_END), "Key.end"},
        {press(VK_PRIOR), "Key.page_up"},
        {press(VK_NEXT), "Key.page_down"},
        {press(VK_UP), "Key.up"},
        {press(VK_DOWN), "Key.down"},
        {press(VK_LEFT), "Key.left"},
        {press(VK_RIGHT), "Key.right"},
        {press(VK_INSERT), "Key.insert"},
        {press(VK_SNAPSHOT), "Key.print_screen"},
        {press(VK_SCROLL), "Key.scroll_lock"},
        {press(VK_PAUSE), "Key.pause"},
        {press(VK_NUMLOCK), "Key.num_lock"},
        {press(VK_APPS), "Key.menu"},
        {press('A'), "vk:65"},
        {press('6'), "vk:54"},
        {press(VK_NUMPAD0), "vk:96"},
        {press(VK_OEM_1), "vk:186"},
        {release('A'), "vk:65"},
    };
    for (const Row& row : rows) {
        // A new translator for each row keeps a Ctrl or Alt press from influencing the rows after
        // it.
        KeyTranslator translator;
        EXPECT_EQ(key_string(translator.translate(row.event)), row.expected)
            << "vk " << row.event.vk << " scan " << row.event.scan_code;
    }
}

TEST(KeyTranslation, AltGrIsRightAltWithTheSystemsFakeLeftCtrl) {
    KeyTranslator translator;
    // Scan code 0x21D marks the fake Ctrl, which yields no key, even when no Alt follows. A right
    // Alt after it becomes alt_gr, and its release is still alt_gr although the fake Ctrl went up
    // first. The next right Alt has no fake Ctrl before it and is alt_r again, and a Ctrl with
    // scan code 0x1D is a real one.
    const RawKeyEvent sequence[] = {
        press(VK_LCONTROL, 0x21D),
        release(VK_LCONTROL, 0x21D),
        press(VK_LCONTROL, 0x21D),
        press(VK_RMENU, 0x38, LLKHF_EXTENDED),
        press(VK_LCONTROL, 0x21D),
        press(VK_RMENU, 0x38, LLKHF_EXTENDED),  // auto-repeat
        release(VK_LCONTROL, 0x21D),
        release(VK_RMENU, 0x38, LLKHF_EXTENDED),
        press(VK_RMENU, 0x38, LLKHF_EXTENDED),
        release(VK_RMENU, 0x38, LLKHF_EXTENDED),
        press(VK_LCONTROL, 0x1D),
        release(VK_LCONTROL, 0x1D),
    };
    std::vector<std::string> seen;
    for (const RawKeyEvent& event : sequence) {
        // The sign comes from the event itself, so an event that was filtered out still leaves an
        // entry, "+(none)" or "-(none)", and the two lists stay aligned.
        seen.push_back((event.pressed ? "+" : "-") + key_string(translator.translate(event)));
    }
    const std::vector<std::string> expected = {
        "+(none)", "-(none)",     "+(none)",    "+Key.alt_gr", "+(none)",   "+Key.alt_gr",
        "-(none)", "-Key.alt_gr", "+Key.alt_r", "-Key.alt_r",  "+Key.ctrl", "-Key.ctrl",
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace mirelo::platform::windows
