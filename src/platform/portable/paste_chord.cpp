/*
 * Chooses the paste chord from a window's names and reads the setting that can force one; no keys
 * are sent here. Both lookups normalise their input with lower_trimmed and then compare whole
 * strings against lower-case literals. Their fallbacks differ: an unknown window gets Ctrl+V,
 * while an unknown setting gives no value, so the caller can tell it from "auto".
 */
#include "platform/portable/paste_chord.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace mirelo::platform {

namespace {

// X11 WM_CLASS names (instance or class) and Wayland app ids of terminal emulators, in lower
// case. A program missing here can be forced with the paste_shortcut setting.
constexpr std::pair<std::string_view, PasteChord> kTerminalChords[] = {
    // The xterm family: Ctrl+V and Ctrl+Shift+V reach the shell, Shift+Insert pastes PRIMARY.
    {"xterm", PasteChord::shift_insert},
    {"uxterm", PasteChord::shift_insert},
    {"rxvt", PasteChord::shift_insert},
    {"urxvt", PasteChord::shift_insert},
    {"rxvt-unicode", PasteChord::shift_insert},
    {"aterm", PasteChord::shift_insert},
    {"eterm", PasteChord::shift_insert},
    {"mlterm", PasteChord::shift_insert},
    {"kterm", PasteChord::shift_insert},
    // Terminal emulators that paste the clipboard on Ctrl+Shift+V.
    {"gnome-terminal", PasteChord::ctrl_shift_v},
    {"gnome-terminal-server", PasteChord::ctrl_shift_v},
    {"org.gnome.terminal", PasteChord::ctrl_shift_v},
    {"kgx", PasteChord::ctrl_shift_v},
    {"org.gnome.console", PasteChord::ctrl_shift_v},
    {"org.gnome.ptyxis", PasteChord::ctrl_shift_v},
    {"ptyxis", PasteChord::ctrl_shift_v},
    {"konsole", PasteChord::ctrl_shift_v},
    {"org.kde.konsole", PasteChord::ctrl_shift_v},
    {"yakuake", PasteChord::ctrl_shift_v},
    {"org.kde.yakuake", PasteChord::ctrl_shift_v},
    {"kitty", PasteChord::ctrl_shift_v},
    {"alacritty", PasteChord::ctrl_shift_v},
    {"foot", PasteChord::ctrl_shift_v},
    {"footclient", PasteChord::ctrl_shift_v},
    {"org.wezfurlong.wezterm", PasteChord::ctrl_shift_v},
    {"wezterm", PasteChord::ctrl_shift_v},
    {"wezterm-gui", PasteChord::ctrl_shift_v},
    {"com.mitchellh.ghostty", PasteChord::ctrl_shift_v},
    {"ghostty", PasteChord::ctrl_shift_v},
    {"lxterminal", PasteChord::ctrl_shift_v},
    {"xfce4-terminal", PasteChord::ctrl_shift_v},
    {"mate-terminal", PasteChord::ctrl_shift_v},
    {"tilix", PasteChord::ctrl_shift_v},
    {"com.gexperts.tilix", PasteChord::ctrl_shift_v},
    {"terminator", PasteChord::ctrl_shift_v},
    {"qterminal", PasteChord::ctrl_shift_v},
    {"terminology", PasteChord::ctrl_shift_v},
    {"sakura", PasteChord::ctrl_shift_v},
    {"guake", PasteChord::ctrl_shift_v},
    {"tilda", PasteChord::ctrl_shift_v},
    {"roxterm", PasteChord::ctrl_shift_v},
    {"termite", PasteChord::ctrl_shift_v},
    {"deepin-terminal", PasteChord::ctrl_shift_v},
    {"io.elementary.terminal", PasteChord::ctrl_shift_v},
    {"com.system76.cosmicterm", PasteChord::ctrl_shift_v},
    {"com.raggesilver.blackbox", PasteChord::ctrl_shift_v},
    {"cool-retro-term", PasteChord::ctrl_shift_v},
    {"contour", PasteChord::ctrl_shift_v},
    {"org.contourterminal.contour", PasteChord::ctrl_shift_v},
    {"rio", PasteChord::ctrl_shift_v},
    {"hyper", PasteChord::ctrl_shift_v},
    {"tabby", PasteChord::ctrl_shift_v},
    // st pastes the clipboard on Ctrl+Shift+V (and PRIMARY on Shift+Insert).
    {"st", PasteChord::ctrl_shift_v},
    {"st-256color", PasteChord::ctrl_shift_v},
    {"zutty", PasteChord::ctrl_shift_v},
};

// Narrows the view from both ends and copies only what is left. Spaces inside the text stay, so
// "ctrl + v" does not equal "ctrl+v"; text of nothing but spaces becomes empty.
std::string lower_trimmed(std::string_view text) {
    // The cast matters where char is signed: bytes of non-ASCII names would be negative there,
    // which std::isspace does not allow. The lambda for std::tolower takes unsigned char for the
    // same reason.
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

}  // namespace

const char* paste_chord_name(PasteChord chord) {
    switch (chord) {
        case PasteChord::ctrl_v:
            return "Ctrl+V";
        case PasteChord::ctrl_shift_v:
            return "Ctrl+Shift+V";
        case PasteChord::shift_insert:
            return "Shift+Insert";
        case PasteChord::command_v:
            return "Command+V";
    }
    // The switch has no default, so a compiler can warn when a new chord lacks its case; this line
    // serves values outside the enumerators.
    return "Ctrl+V";
}

// Names are tried in the caller's order and the first one found in the table decides. For
// {"mywin", "XTerm"}, "mywin" matches no row, then "xterm" gives Shift+Insert.
PasteChord paste_chord_for_window(const std::vector<std::string>& class_names) {
    for (const std::string& name : class_names) {
        const std::string key = lower_trimmed(name);
        for (const auto& [terminal, chord] : kTerminalChords) {
            // The whole name must be equal, because short rows such as "st" or "rio" would
            // otherwise match inside unrelated names. Table rows must be in lower case, since the
            // key is; a row with a capital would never match.
            if (key == terminal) {
                return chord;
            }
        }
    }
    // Also reached for an empty list. command_v is never chosen here, as no table row carries it.
    return PasteChord::ctrl_v;
}

// Accepts what paste_chord_name writes for the three chords that can be forced, since case is
// dropped; "Command+V" has no setting and gives no value, as does empty text.
std::optional<PasteShortcut> parse_paste_shortcut(std::string_view text) {
    const std::string key = lower_trimmed(text);
    if (key == "auto") {
        return PasteShortcut::automatic;
    }
    if (key == "ctrl+v") {
        return PasteShortcut::ctrl_v;
    }
    if (key == "ctrl+shift+v") {
        return PasteShortcut::ctrl_shift_v;
    }
    if (key == "shift+insert") {
        return PasteShortcut::shift_insert;
    }
    return std::nullopt;
}

}  // namespace mirelo::platform
