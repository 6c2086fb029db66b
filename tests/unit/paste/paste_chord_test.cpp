// Which chord pastes into which window, and the hand-edited setting that forces one.
#include "platform/portable/paste_chord.h"
#include "paste/paste_chord_chooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_settings.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using platform::paste_chord_for_window;
using platform::paste_chord_name;
using testing::FakeSettings;
using testing::LogCapture;

// Each row lists the names known for one window, and a single recognised name is enough: "Tilix"
// decides even beside an unknown instance name. Names must match whole, so "xterm-notes" and
// "Kittypad" fall through to Ctrl+V, as do an empty list and empty strings.
TEST(PasteChordTable, TerminalsGetTheChordTheyPasteOn) {
    struct Case {
        const char* name;
        std::vector<std::string> class_names;
        std::string chord;
    };
    const std::vector<Case> cases = {
        {"xterm pastes PRIMARY on Shift+Insert", {"xterm", "XTerm"}, "Shift+Insert"},
        {"uxterm is an xterm", {"xterm", "UXTerm"}, "Shift+Insert"},
        {"rxvt-unicode is xterm-like", {"urxvt", "URxvt"}, "Shift+Insert"},
        {"GNOME Terminal", {"gnome-terminal-server", "Gnome-terminal"}, "Ctrl+Shift+V"},
        {"GNOME Terminal's Wayland app id", {"org.gnome.Terminal"}, "Ctrl+Shift+V"},
        {"Konsole", {"konsole", "konsole"}, "Ctrl+Shift+V"},
        {"kitty", {"kitty", "kitty"}, "Ctrl+Shift+V"},
        {"Alacritty", {"Alacritty", "Alacritty"}, "Ctrl+Shift+V"},
        {"foot's app id", {"foot"}, "Ctrl+Shift+V"},
        {"WezTerm", {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, "Ctrl+Shift+V"},
        {"Ghostty", {"com.mitchellh.ghostty", "com.mitchellh.ghostty"}, "Ctrl+Shift+V"},
        {"LXTerminal", {"lxterminal", "Lxterminal"}, "Ctrl+Shift+V"},
        {"Xfce Terminal", {"xfce4-terminal", "Xfce4-terminal"}, "Ctrl+Shift+V"},
        {"the class name alone is enough", {"unknown-instance", "Tilix"}, "Ctrl+Shift+V"},
        {"a browser pastes on Ctrl+V", {"Navigator", "firefox"}, "Ctrl+V"},
        {"an editor pastes on Ctrl+V", {"gedit", "Gedit"}, "Ctrl+V"},
        {"a name that only contains a terminal's name", {"xterm-notes", "Kittypad"}, "Ctrl+V"},
        {"no names (nothing is known of the window)", {}, "Ctrl+V"},
        {"empty names", {"", ""}, "Ctrl+V"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since all rows share the same expectation
        // line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paste_chord_name(paste_chord_for_window(c.class_names)), c.chord);
    }
}

// Parsing ignores letter case and surrounding whitespace, so "Ctrl+Shift+V" and " shift+insert\n"
// are accepted. The rest must match exactly: "ctrl-v" and "ctrl+shift+v+x" give nullopt. An empty
// text is nullopt too, not automatic, which lets the chooser tell a bad value from a deliberate
// "auto".
TEST(PasteChordTable, TheSettingValuesThatForceAChord) {
    using platform::PasteShortcut;
    struct Case {
        const char* text;
        std::optional<PasteShortcut> shortcut;
    };
    const std::vector<Case> cases = {
        {"auto", PasteShortcut::automatic},
        {"ctrl+v", PasteShortcut::ctrl_v},
        {"ctrl+shift+v", PasteShortcut::ctrl_shift_v},
        {"shift+insert", PasteShortcut::shift_insert},
        {"Ctrl+Shift+V", PasteShortcut::ctrl_shift_v},
        {" shift+insert\n", PasteShortcut::shift_insert},
        {"", std::nullopt},
        {"ctrl-v", std::nullopt},
        {"ctrl+shift+v+x", std::nullopt},
        {"cmd+v", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::parse_paste_shortcut(c.text), c.shortcut);
    }
}

// Each row goes through the real chooser with a setting and a window lookup. A valid forced chord
// must win without the lookup being called. With "auto", no setting or an unusable one, the lookup
// runs and the table decides: "ctrl-shift-v" with a konsole window warns, then still yields
// Ctrl+Shift+V from the table.
TEST(PasteChordChooser, TheSettingForcesAChordAndAutoFollowsTheWindow) {
    const Json absent;  // null: the key is left out of the settings
    struct Case {
        const char* name;
        Json setting;
        std::vector<std::string> window;
        std::string chord;
        // Whether the lookup callback must have run; false proves that a forced chord doesn't
        // depend on the window at all.
        bool window_asked;
        // Compared as a substring of the log, so a row may give just the start of the message, as
        // the empty-text row does.
        std::string warning;  // "" for none
    };
    const std::vector<Case> cases = {
        {"absent means auto", absent, {"xterm", "XTerm"}, "Shift+Insert", true, ""},
        {"auto follows a terminal", "auto", {"kitty", "kitty"}, "Ctrl+Shift+V", true, ""},
        {"auto elsewhere is Ctrl+V", "auto", {"gedit", "Gedit"}, "Ctrl+V", true, ""},
        {"ctrl+v wins over the table", "ctrl+v", {"xterm", "XTerm"}, "Ctrl+V", false, ""},
        {"a terminal inside another program",
         "ctrl+shift+v",
         {"code", "Code"},
         "Ctrl+Shift+V",
         false,
         ""},
        {"shift+insert without a window", "shift+insert", {}, "Shift+Insert", false, ""},
        {"an unknown value warns and uses auto",
         "ctrl-shift-v",
         {"konsole", "konsole"},
         "Ctrl+Shift+V",
         true,
         "[warning] Setting paste_shortcut is not one of auto, ctrl+v, ctrl+shift+v, "
         "shift+insert (found \"ctrl-shift-v\"); using auto"},
        {"a value of the wrong type warns and uses auto",
         3,
         {"xterm", "XTerm"},
         "Shift+Insert",
         true,
         "[warning] Setting paste_shortcut is not one of auto, ctrl+v, ctrl+shift+v, "
         "shift+insert (found 3); using auto"},
        {"an empty text warns and uses auto",
         "",
         {"gedit"},
         "Ctrl+V",
         true,
         "[warning] Setting paste_shortcut is not one of auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created afresh for each row so that a warning from an earlier row can't satisfy or spoil
        // this one.
        LogCapture log("paste_controller");
        FakeSettings settings;
        // Only the null row skips the write. An empty string is a JSON string, not null, so that
        // row does store a value and expects a warning.
        if (!c.setting.is_null()) {
            settings.put("paste_shortcut", c.setting);
        }
        bool asked = false;
        // The lookup records that it was called and hands back the row's window. Both variables
        // are captured by reference and outlive the chooser, which is destroyed first.
        const PasteChordChooser chooser(settings, [&] {
            asked = true;
            return c.window;
        });
        EXPECT_EQ(paste_chord_name(chooser.choose()), c.chord);
        EXPECT_EQ(asked, c.window_asked);
        if (c.warning.empty()) {
            // A row without a warning requires a completely empty log, not merely the absence of
            // the paste_shortcut message.
            EXPECT_EQ(log.lines(), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(log.contains(c.warning)) << ::testing::PrintToString(log.lines());
        }
    }
}

// An exception from the lookup must not escape choose(): not knowing the window is treated like a
// window that isn't a terminal.
TEST(PasteChordChooser, AWindowLookupThatFailsMeansCtrlV) {
    FakeSettings settings;
    // The explicit return type is needed because the body only throws; without it the lambda would
    // return void and not fit a callback that yields class names.
    const PasteChordChooser chooser(settings, []() -> std::vector<std::string> {
        throw std::runtime_error("the window is gone");
    });
    EXPECT_EQ(chooser.choose(), platform::PasteChord::ctrl_v);
}

}  // namespace
}  // namespace mirelo
