#include "hotkey/hotkey_controller.h"

#include <exception>
#include <string_view>
#include <utility>

#include "hotkey/trigger_key.h"

namespace mirelo {

HotkeyController::HotkeyController(const SettingsSource& settings, Callback on_press_callback,
                                   Callback on_release_callback, HookFactory hook_factory)
    : settings(settings),
      on_press_callback(std::move(on_press_callback)),
      on_release_callback(std::move(on_release_callback)),
      hook_factory_(std::move(hook_factory)) {}

// The handlers given to the listener capture `this`, so the hook has to stop before the members
// they use are destroyed.
HotkeyController::~HotkeyController() {
    if (_listener) {
        _listener->stop();
    }
}

KeyStrTable HotkeyController::_ALIASES(bool hook_knows_alt_gr) {
    if (!hook_knows_alt_gr) {
        return {};
    }
    return {{"Key.alt_r", "Key.alt_gr"}, {"Key.alt_gr", "Key.alt_r"}};
}

std::string HotkeyController::_hotkey_setting() {
    const Json value = settings.stored(keys::hotkey);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // A hand-edited value of another type: the default applies. Warned once per value, since this
    // runs for every key the user types anywhere.
    const std::string dumped = value.dump();
    // A mutex of its own, because this runs before the handlers take _lock and also from start().
    // Only the last bad value is remembered, so two bad values stored in turn warn at each change.
    std::lock_guard lock(warned_mutex_);
    if (dumped != warned_hotkey_value_) {
        warned_hotkey_value_ = dumped;
        log_.warning("Setting hotkey is not a text (found %s); using its default",
                     value.type_name());
    }
    return keys::hotkey.fallback;
}

bool HotkeyController::_toggle_mode() const {
    const Json mode = settings.stored(keys::recording_mode);
    // Anything but the exact text "toggle", a value of another type included, means hold mode.
    return mode.is_string() && mode.get<std::string>() == "toggle";
}

bool HotkeyController::_is_hotkey(const platform::HookKey& key) {
    const std::string stored = _hotkey_setting();
    const std::string hotkey = normalize_key_str(stored);
    // A hotkey changed in the settings takes effect at the next key; the listener hears of it.
    if (hotkey != told_hotkey_ && _listener) {
        told_hotkey_ = hotkey;
        told_hotkey_ = normalize_key_str(stored);
        _listener->set_hotkey_keys(_hotkey_keys(stored));
    }
    const std::string pressed = key_to_str(key);
    if (pressed == hotkey) {
        return true;
    }
    auto alias = aliases_.find(hotkey);
    return alias != aliases_.end() && pressed == alias->second;
}

// The named keys the hotkey is pressed as: the setting's key and its alias.
std::vector<platform::HookKey> HotkeyController::_hotkey_keys(const std::string& stored) const {
    constexpr std::string_view named_prefix = "Key.";
    const std::string hotkey = normalize_key_str(stored);
    std::vector<std::string> strings = {hotkey};
    if (const auto alias = aliases_.find(hotkey); alias != aliases_.end()) {
        strings.push_back(alias->second);
    }
    std::vector<platform::HookKey> keys;
    for (const std::string& key : strings) {
        if (key.starts_with(named_prefix)) {
            keys.push_back(platform::HookKey::named(key.substr(named_prefix.size())));
        }
    }
    return keys;
}

// Keeps a callback's exception from unwinding through the hook's thread. The handlers change their
// flags before calling this, and a failed callback does not undo that change.
void HotkeyController::_call(const Callback& callback, const char* failure_format) {
    if (!callback) {
        return;
    }
    try {
        callback();
    } catch (const std::exception& e) {
        log_.error(failure_format, e.what());
    } catch (...) {
        log_.error(failure_format, "unknown error");
    }
}

void HotkeyController::_on_press(const platform::HookKey& key) {
    if (!_is_hotkey(key)) {
        return;
    }
    std::lock_guard lock(_lock);
    if (_toggle_mode()) {
        if (_hotkey_is_down) {
            return;  // auto-repeat
        }
        _hotkey_is_down = true;
        // Two presses make one take: the first sets both flags and starts, its repeats return
        // above, its release clears only _hotkey_is_down, and the second press finds
        // _hotkey_pressed set and ends the take.
        if (!_hotkey_pressed) {
            _hotkey_pressed = true;
            log_.debug("Toggle mode: start recording");
            _call(on_press_callback, "Press callback error: %s");
        } else {
            _hotkey_pressed = false;
            log_.debug("Toggle mode: stop recording");
            _call(on_release_callback, "Release callback error: %s");
        }
        return;
    }
    // In hold mode the flag itself filters auto-repeat: it stays set until the release, so
    // repeated presses do nothing.
    if (!_hotkey_pressed) {
        _hotkey_pressed = true;
        log_.debug("Hotkey pressed: %s", key_to_str(key).c_str());
        _call(on_press_callback, "Press callback error: %s");
    }
}

void HotkeyController::_on_release(const platform::HookKey& key) {
    if (!_is_hotkey(key)) {
        return;
    }
    std::lock_guard lock(_lock);
    if (_toggle_mode()) {
        _hotkey_is_down = false;
        return;
    }
    if (_hotkey_pressed) {
        _hotkey_pressed = false;
        log_.debug("Hotkey released: %s", key_to_str(key).c_str());
        _call(on_release_callback, "Release callback error: %s");
    }
}

// Clears the flags without calling the release callback, so a take that was active is not ended
// through this controller.
void HotkeyController::reset_state() {
    std::lock_guard lock(_lock);
    const bool was_set = _hotkey_pressed || _hotkey_is_down;
    _hotkey_pressed = false;
    _hotkey_is_down = false;
    if (was_set) {
        log_.debug("Hotkey state force-reset");
    }
}

void HotkeyController::start() {
    if (_listener) {
        return;
    }
    _paused = false;
    const std::string stored = _hotkey_setting();
    log_.info("Start hotkey listener: %s (%s)", str_to_display(stored).c_str(), stored.c_str());
    if (!names_a_key(stored)) {
        // Kept as it is: guessing a key would start dictations with a key the user never chose.
        log_.warning(
            "Setting hotkey (\"%s\") names no key: no key starts a dictation until one is chosen "
            "on the settings window's 一般設定 page (mirelo --toggle and --ptt-down / --ptt-up "
            "still work)",
            stored.c_str());
    }
    _listener = hook_factory_();
    aliases_ = _ALIASES(_listener->knows_alt_gr());
    told_hotkey_ = normalize_key_str(stored);
    _listener->set_hotkey_keys(_hotkey_keys(stored));
    // The hook's thread is stopped and joined by the controller (stop, restart, destruction);
    // nothing else waits for it, so it never holds the process open.
    const bool started =
        _listener->start([this](const platform::HookKey& key) { _on_press(key); },
                         [this](const platform::HookKey& key) { _on_release(key); });
    if (!started) {
        // Kept as a dead listener, so is_listener_alive() tells and restart_if_dead() retries.
        log_.warning("Hotkey listener could not start: %s", _listener->last_error().c_str());
    }
}

void HotkeyController::stop() {
    if (_listener) {
        _listener->stop();
        _listener.reset();
        _paused = true;
        log_.info("Stopped hotkey listener");
        return;
    }
    _paused = true;
}

bool HotkeyController::is_listener_alive() const {
    return _listener != nullptr && _listener->is_alive();
}

void HotkeyController::restart_if_dead() {
    if (!_listener || _listener->is_alive()) {
        return;
    }
    log_.warning("Keyboard listener thread died; restarting.");
    // The release of a key held when the thread ended will not be reported, so flags left set
    // would make the next press look like a repeat or an end.
    reset_state();
    _listener->stop();
    // start() returns at once while a listener exists, so the dead one has to be dropped first.
    _listener.reset();
    start();
}

}  // namespace mirelo
