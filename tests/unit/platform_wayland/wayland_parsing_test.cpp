/*
 * Feeds literal strings and enum values to the helpers behind the Wayland support and compares
 * what they return: whether the session is Wayland, which trigger edge a sway binding event
 * carries, which window of a sway tree has the focus and which names it goes by, which wtype
 * command pastes, and whether a key string survives a round trip. Cases mostly sit in tables whose
 * input is printed when a row fails. Malformed input has to come back as an empty or unknown
 * result, because an exception would fail the test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hotkey/key_names.h"
#include "hotkey/trigger_key.h"
#include "platform/linux/focus_sway.h"
#include "platform/linux/keyboard_hook_sway.h"
#include "platform/wayland_session.h"

namespace mirelo {
namespace {

using platform::TriggerEdge;

TEST(WaylandSessionChoice, FollowsTheDisplayOrTheSessionType) {
    struct Case {
        const char* wayland_display;
        const char* session_type;
        bool wayland;
    };
    // A non-empty display name decides alone, even against a session type of x11. Null and empty
    // both count as unset; then the session type must be exactly "wayland", so the capitalised
    // spelling gives false.
    for (const Case& c :
         {Case{"wayland-1", nullptr, true}, Case{"/run/x/wayland-1", "x11", true},
          Case{nullptr, "wayland", true}, Case{"", "wayland", true}, Case{nullptr, "x11", false},
          Case{"", nullptr, false}, Case{nullptr, "tty", false}, Case{nullptr, "Wayland", false}}) {
        EXPECT_EQ(platform::wayland_session_from(c.wayland_display, c.session_type), c.wayland)
            << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
            << (c.session_type ? c.session_type : "(unset)");
    }
}

TEST(SwayBindingEvents, OnlyTheProgramsOwnNopCommandsAreEdges) {
    struct Case {
        const char* payload;
        std::optional<TriggerEdge> edge;
    };
    // The whole command has to be nop plus one known word. Extra spaces are tolerated, but a
    // longer word, another verb or a second command after a semicolon gives no edge, and neither
    // does a binding that is absent or not text.
    const Case cases[] = {
        {R"({"change":"run","binding":{"command":"nop mirelo-ptt-down","symbol":"Alt_R"}})",
         TriggerEdge::down},
        {R"({"change":"run","binding":{"command":"nop mirelo-ptt-up"}})", TriggerEdge::up},
        {R"({"change":"run","binding":{"command":"nop   mirelo-toggle "}})", TriggerEdge::toggle},
        {R"({"change":"run","binding":{"command":"exec mirelo-ptt-down"}})", std::nullopt},
        {R"({"change":"run","binding":{"command":"nop mirelo-ptt-down; exec rm -rf ~"}})",
         std::nullopt},
        {R"({"change":"run","binding":{"command":"nop mirelo-ptt-downx"}})", std::nullopt},
        {R"({"change":"run","binding":{"command":42}})", std::nullopt},
        {R"({"change":"run"})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::sway::edge_of_binding_event(c.payload), c.edge) << c.payload;
    }
}

TEST(SwayTree, TheFocusedWindowIsFoundAmongTiledAndFloatingNodes) {
    // The focused container sits three levels below the root, next to an unfocused sibling, so the
    // search must descend and must read the flag instead of taking the first window.
    const std::string tiled = R"({"id":1,"type":"root","nodes":[{"id":3,"type":"output",
        "nodes":[{"id":4,"type":"workspace","nodes":[{"id":7,"type":"con","focused":false},
        {"id":8,"type":"con","focused":true}]}]}]})";
    EXPECT_EQ(platform::sway::focused_id_in_tree(tiled), std::optional<platform::FocusTarget>(8));
    // Floating windows hang in an array of their own; a walk over "nodes" alone would miss id 12.
    const std::string floating = R"({"id":1,"type":"root","nodes":[{"id":4,"type":"workspace",
        "nodes":[],"floating_nodes":[{"id":12,"type":"floating_con","focused":true}]}]})";
    EXPECT_EQ(platform::sway::focused_id_in_tree(floating),
              std::optional<platform::FocusTarget>(12));
    // An empty workspace holds the focus: no window to return to.
    const std::string empty = R"({"id":1,"type":"root","nodes":[{"id":4,"type":"workspace",
        "focused":true,"nodes":[]}]})";
    EXPECT_EQ(platform::sway::focused_id_in_tree(empty), std::nullopt);
    EXPECT_EQ(platform::sway::focused_id_in_tree("garbage"), std::nullopt);
}

TEST(SwayTree, TheChordIsChosenByTheAppIdOrTheXWaylandClassOfTheWindow) {
    // Window 7 is named by its app_id, window 8 only by its XWayland properties, and window 9 has
    // an empty app_id and a class that is not text.
    const std::string tree = R"({"id":1,"type":"root","nodes":[{"id":4,"type":"workspace",
        "nodes":[{"id":7,"type":"con","focused":false,"app_id":"foot"},
        {"id":8,"type":"con","focused":true,"app_id":null,
         "window_properties":{"class":"XTerm","instance":"xterm","title":"x"}},
        {"id":9,"type":"con","app_id":"","window_properties":{"class":42}}],
        "floating_nodes":[{"id":12,"type":"floating_con","app_id":"org.gnome.Terminal"}]}]})";
    struct Case {
        platform::FocusTarget target;
        std::vector<std::string> names;
    };
    // Target 0 means the focused window, so it yields the names of window 8. The instance comes
    // before the class, and the vectors compare in order. Window 9 has no usable name and 99 is
    // not in the tree: both give an empty list.
    for (const Case& c :
         {Case{7, {"foot"}}, Case{8, {"xterm", "XTerm"}}, Case{0, {"xterm", "XTerm"}},
          Case{12, {"org.gnome.Terminal"}}, Case{9, {}}, Case{99, {}}}) {
        EXPECT_EQ(platform::sway::class_names_in_tree(tree, c.target), c.names) << c.target;
    }
    EXPECT_TRUE(platform::sway::class_names_in_tree("garbage", 7).empty());
    // No window focused and none named: nothing to choose by.
    EXPECT_TRUE(platform::sway::class_names_in_tree(
                    R"({"id":1,"type":"workspace","focused":true,"nodes":[]})", 0)
                    .empty());
}

TEST(WtypeChord, EachChordPressesItsModifiersAroundTheKey) {
    struct Case {
        platform::PasteChord chord;
        std::vector<std::string> arguments;
    };
    // Shared by two rows: command_v is expected to send the same keys as ctrl_v.
    const std::vector<std::string> ctrl_v = {"-M", "ctrl", "-k", "v", "-m", "ctrl"};
    for (const Case& c :
         {Case{platform::PasteChord::ctrl_v, ctrl_v},
          Case{platform::PasteChord::ctrl_shift_v,
               {"-M", "ctrl", "-M", "shift", "-k", "v", "-m", "ctrl", "-m", "shift"}},
          Case{platform::PasteChord::shift_insert, {"-M", "shift", "-k", "Insert", "-m", "shift"}},
          Case{platform::PasteChord::command_v, ctrl_v}}) {
        // wtype reads its options in order: -s waits that many milliseconds, -M presses a
        // modifier, -k types a key and -m releases the modifier, so the wait must come first and
        // the releases last.
        std::vector<std::string> expected = {"wtype", "-s", "50"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(platform::wtype_command_for(c.chord), expected)
            << platform::paste_chord_name(c.chord);
    }
}

TEST(TriggerKey, EveryKeyStringFormComesBackFromItsKeyObject) {
    for (const char* key_str : {"Key.alt_r", "Key.f9", "vk:97", "char:a", "char:あ"}) {
        EXPECT_EQ(key_to_str(hook_key_for(key_str)), key_str) << key_str;
    }
    // A legacy value is read as the key it stands for.
    EXPECT_EQ(key_to_str(hook_key_for("vk:61")), normalize_key_str("vk:61"));
    // A bare prefix, trailing letters after a number and an unknown form all collapse to
    // "unknown:", so for these the input text is not preserved.
    for (const char* unusable : {"", "Key.", "vk:", "vk:12x", "nonsense"}) {
        EXPECT_EQ(key_to_str(hook_key_for(unusable)), "unknown:") << unusable;
    }
}

}  // namespace
}  // namespace mirelo
