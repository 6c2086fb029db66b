// The mask that keeps a hotkey of Alt or a Windows key alone from opening a menu: which key
// events it sends, and when, seen through the seam over SendInput.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/menu_mask.h"

namespace mirelo::platform::windows {
namespace {

struct SentEvents {
    std::vector<MaskKeyEvent> events;
    unsigned accepted = ~0u;  // how many SendInput takes; all by default

    MenuMask::SendKeys sender() {
        return [this](const std::vector<MaskKeyEvent>& sent) {
            events.insert(events.end(), sent.begin(), sent.end());
            return std::min<unsigned>(accepted, static_cast<unsigned>(sent.size()));
        };
    }
};

RawKeyEvent down(unsigned vk, bool extended = false) {
    return {true, vk, static_cast<unsigned>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)),
            extended ? static_cast<unsigned>(LLKHF_EXTENDED) : 0u};
}

RawKeyEvent up(unsigned vk, bool extended = false) {
    RawKeyEvent event = down(vk, extended);
    event.pressed = false;
    return event;
}

const std::vector<MaskKeyEvent> kOneMask = {{MENU_MASK_VK, false}, {MENU_MASK_VK, true}};

TEST(MenuMask, AHeldModifierHotkeyGetsOneMaskBetweenPressAndRelease) {
    struct Case {
        const char* name;
        std::vector<std::string> hotkey;
        std::vector<RawKeyEvent> keys;
        size_t masks;
    };
    const std::vector<Case> cases = {
        {"right Alt", {"alt_r", "alt_gr"}, {down(VK_RMENU, true), up(VK_RMENU, true)}, 1},
        {"right Alt as Wine reports it", {"alt_r"}, {down(VK_MENU, true), up(VK_MENU, true)}, 1},
        {"right Alt of a layout with AltGr",
         {"alt_gr"},
         {down(VK_RMENU, true), up(VK_RMENU, true)},
         1},
        {"left Alt", {"alt"}, {down(VK_LMENU), up(VK_LMENU)}, 1},
        {"left Windows key", {"cmd"}, {down(VK_LWIN, true), up(VK_LWIN, true)}, 1},
        {"right Windows key", {"cmd_r"}, {down(VK_RWIN, true), up(VK_RWIN, true)}, 1},
        {"auto-repeat while held masks once",
         {"alt_r"},
         {down(VK_RMENU, true), down(VK_RMENU, true), down(VK_RMENU, true), up(VK_RMENU, true)},
         1},
        {"each press of a toggle is masked",
         {"alt_r"},
         {down(VK_RMENU, true), up(VK_RMENU, true), down(VK_RMENU, true), up(VK_RMENU, true)},
         2},
        {"the other Alt is the user's own", {"alt_r"}, {down(VK_LMENU), up(VK_LMENU)}, 0},
        {"a Windows key is not masked for an Alt hotkey",
         {"alt_r"},
         {down(VK_LWIN, true), up(VK_LWIN, true)},
         0},
        {"a hotkey that opens no menu alone", {"f9"}, {down(VK_F9), up(VK_F9)}, 0},
        {"Ctrl opens no menu", {"ctrl_r"}, {down(VK_RCONTROL, true), up(VK_RCONTROL, true)}, 0},
        {"no hotkey told", {}, {down(VK_RMENU, true), up(VK_RMENU, true)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SentEvents sent;
        MenuMask mask(sent.sender());
        mask.set_hotkey_names(c.hotkey);
        std::vector<MaskKeyEvent> expected;
        for (const RawKeyEvent& key : c.keys) {
            EXPECT_TRUE(mask.on_key_event(key));
            if (!key.pressed) {
                // Everything the mask sends is sent before the release reaches the system.
                EXPECT_EQ(sent.events.size() % 2, 0u);
            }
        }
        for (size_t i = 0; i < c.masks; ++i) {
            expected.insert(expected.end(), kOneMask.begin(), kOneMask.end());
        }
        EXPECT_EQ(sent.events, expected);
    }
}

TEST(MenuMask, TheMaskKeyIsUnassignedAndReportsAShortSend) {
    // 0xE8 is unassigned in every layout (WinUser.h leaves it out), so no program acts on it.
    EXPECT_EQ(MENU_MASK_VK, 0xE8u);
    SentEvents sent;
    sent.accepted = 1;  // input blocked half way (another desktop, a higher integrity level)
    MenuMask mask(sent.sender());
    mask.set_hotkey_names({"alt_r"});
    EXPECT_FALSE(mask.on_key_event(down(VK_RMENU, true)));
}

TEST(MenuMask, AHotkeyToldWhileItsKeyIsHeldIsMaskedAtOnce) {
    SentEvents sent;
    MenuMask mask(sent.sender());
    mask.set_hotkey_names({"f9"});
    ASSERT_TRUE(mask.on_key_event(down(VK_RMENU, true)));
    EXPECT_TRUE(sent.events.empty());
    mask.set_hotkey_names({"alt_r"});
    const auto right_alt_down = [](unsigned vk) { return vk == VK_RMENU; };
    EXPECT_TRUE(mask.mask_held_keys(right_alt_down));
    EXPECT_EQ(sent.events, kOneMask);
    // Its auto-repeats and its release add nothing.
    EXPECT_TRUE(mask.mask_held_keys(right_alt_down));
    mask.on_key_event(down(VK_RMENU, true));
    mask.on_key_event(up(VK_RMENU, true));
    EXPECT_EQ(sent.events, kOneMask);
    // Nothing is held: nothing is sent.
    EXPECT_TRUE(mask.mask_held_keys([](unsigned) { return false; }));
    EXPECT_EQ(sent.events, kOneMask);
}

}  // namespace
}  // namespace mirelo::platform::windows
