/*
 * Compares the microphones present now with the last accepted list and brings the saved setting,
 * the user interface and the speech engine into line. Timers drive it: a poll passes a confirmed
 * change on to a remap of the setting, then to a question to the user, and last to the acceptance
 * of the new list. The health check repairs or reports the saved setting after start-up, after a
 * switch and after a settings change. The flags for a pending change, a running poll and an open
 * question keep one change from being handled twice, since saves and dialogs can let timer ticks
 * in.
 */
#include "app/device_watch.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>
#include <utility>

#include <QString>
#include <QSystemTrayIcon>

#include "app/signal_bridge.h"
#include "platform/accessibility.h"
#include "platform/platform.h"
#include "platform/portable/desktop_wording.h"
#include "ui/tray_app.h"

namespace mirelo {
namespace {

using NameSet = std::set<std::string>;  // UTF-8 byte order is code point order

// Equal names collapse into one entry, and the set's sorted order is what `difference` relies on.
NameSet names_of(const std::vector<DeviceRecord>& devices) {
    NameSet names;
    for (const DeviceRecord& device : devices) {
        names.insert(device.name);
    }
    return names;
}

std::vector<std::string> difference(const NameSet& from, const NameSet& without) {
    std::vector<std::string> result;
    // std::set_difference needs both ranges sorted the same way, which two NameSets are. {A, C}
    // without {A, B} gives [C].
    std::set_difference(from.begin(), from.end(), without.begin(), without.end(),
                        std::back_inserter(result));
    return result;
}

// ['a', 'b'] (an empty set as []).
std::string bracketed(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "'" : ", '") + names[i] + "'";
    }
    return text + "]";
}

// The stored microphone is null for the system default, an integer for a device index or a string
// for a device name; this picks out the index form, which the health check replaces.
bool is_index_setting(const Json& setting) {
    return setting.is_number_integer();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

bool AudioCaptureCatalogue::has_default_input() {
    // The capture records from the process-wide runtime's default device when no microphone is
    // chosen; that is the device asked about here.
    return PortAudioRuntime::shared()->with_api(
        [](PortAudioApi& api) { return api.default_input_device().has_value(); });
}

// ---- the tray behind WatchUi ----

void TrayWatchUi::show_settings() {
    tray_.show_settings();
}

void TrayWatchUi::refresh_settings_window() {
    tray_.refresh_settings_window();
}

std::string TrayWatchUi::prompt_microphone_switch(const std::string& title,
                                                  const std::string& message,
                                                  const std::string& switch_label,
                                                  bool allow_open_settings) {
    return tray_.prompt_microphone_switch(qt_text(title), qt_text(message), qt_text(switch_label),
                                          allow_open_settings);
}

void TrayWatchUi::set_status_error(const std::string& message) {
    // The tray may have no status window; the message is then dropped and the caller is not told.
    if (tray_.status_window) {
        tray_.status_window->set_error(qt_text(message));
    }
}

void TrayWatchUi::set_engine_name(const std::string& name) {
    // The tray is told even without a status window, because the next settings window takes the
    // name from there.
    tray_.set_stt_engine_name(name);
    if (tray_.status_window) {
        tray_.status_window->set_engine_info(qt_text(name));
    }
}

void TrayWatchUi::show_warning_balloon(const std::string& title, const std::string& message,
                                       int duration_ms) {
    if (tray_.tray_icon) {
        tray_.tray_icon->showMessage(qt_text(title), qt_text(message), QSystemTrayIcon::Warning,
                                     duration_ms);
    }
}

// ---- construction and start ----

DeviceWatch::DeviceWatch(WatchParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    // Checked once here because the methods below use these parts without a test. The listener's
    // functions may stay empty; the watchdog tests each before calling it.
    if (parts_.settings == nullptr || parts_.devices == nullptr || parts_.ui == nullptr ||
        parts_.engine == nullptr || !parts_.make_engine) {
        throw std::invalid_argument("DeviceWatch: a required part is missing");
    }
    if (!parts_.ax_is_trusted) {
        parts_.ax_is_trusted = platform::accessibility_trusted;
    }
    try {
        _known_audio_devices = parts_.devices->get_devices(true);
    } catch (const std::exception& error) {
        // The program starts anyway; the poll takes the inventory 3 s after start.
        logger.warning("起動時マイク診断に失敗: %s", error.what());
    }
    // After a failed enumeration the list is empty, so an index setting finds no device here and
    // gives the label of the last take instead.
    _last_selected_mic_name = _get_selected_device_name(_known_audio_devices);

    _audio_device_timer.setSingleShot(false);
    connect(&_audio_device_timer, &QTimer::timeout, this, [this] { _poll_audio_devices(); });
    _hotkey_watchdog_timer.setSingleShot(false);
    connect(&_hotkey_watchdog_timer, &QTimer::timeout, this, [this] { _check_hotkey_listener(); });
}

void DeviceWatch::connect_bridge(SignalBridge& bridge) {
    // The timer is the context object, so the lambda runs in the timer's thread even when a
    // pipeline thread emits the signal, as QTimer requires. The connection ends with the timer, a
    // member, so `this` is not used after destruction.
    connect(&bridge, &SignalBridge::timer_start_requested, &_audio_device_timer,
            [this](int interval_ms) { _audio_device_timer.start(interval_ms); });
    connect(&bridge, &SignalBridge::timer_stop_requested, &_audio_device_timer,
            [this] { _audio_device_timer.stop(); });
}

void DeviceWatch::start() {
    // The microphone check is due at 1.2 s, ahead of the first poll at 3 s, so a microphone that
    // moved while the program was off can be remapped before the poll compares lists.
    QTimer::singleShot(STARTUP_MIC_CHECK_MS, this, [this] { _startup_audio_health_check(); });
    QTimer::singleShot(STARTUP_ACCESSIBILITY_CHECK_MS, this,
                       [this] { _startup_accessibility_check(); });
    _audio_device_timer.start(DEVICE_POLL_MS);
    _hotkey_watchdog_timer.start(LISTENER_WATCHDOG_MS);
}

// ---- the selected microphone ----

std::string DeviceWatch::_get_selected_device_name(const std::vector<DeviceRecord>& devices) const {
    // Null gives "default", and index 3 gives the name of the listed device whose index is 3. An
    // index that no device has, or a setting of another type, falls through to the label of the
    // last take.
    const Json selected = parts_.settings->stored(keys::microphone);
    if (selected.is_null()) {
        return "default";
    }
    if (is_index_setting(selected)) {
        const long long index = selected.get<long long>();
        for (const DeviceRecord& device : devices) {
            if (device.index == index) {
                return device.name;
            }
        }
    }
    return parts_.devices->get_last_device_name();
}

void DeviceWatch::_save_microphone(const Json& value) {
    // Failures are only logged, so callers carry on as if the value were stored. The file is
    // tested first because a failed result can still mean that the microphone itself was written.
    const SaveResult saved = parts_.settings->batch_update(Json{{"microphone", value}});
    if (!saved.file_written) {
        logger.warning("マイク設定の保存に失敗: %s", saved.error.c_str());
    } else if (!saved) {
        // The microphone is in the file; what failed is the credential store's write of a key.
        logger.warning("マイク設定は保存しましたが、APIキーを保存できませんでした: %s",
                       saved.error.c_str());
    }
}

void DeviceWatch::_set_selected_microphone(const std::optional<std::string>& device_name) {
    // No name is saved as null, the system default. The save comes first because the health check
    // and the settings window both read the stored value.
    _save_microphone(device_name ? Json(*device_name) : Json(nullptr));
    _startup_audio_health_check();
    parts_.ui->refresh_settings_window();
    _known_audio_devices = parts_.devices->get_devices(true);
    _last_selected_mic_name = device_name;
}

void DeviceWatch::_startup_audio_health_check() {
    // The destructor marks the first check as done on every way out, early returns and exceptions
    // included. It runs last, so a remap tried within the first check still sees the flag as
    // false, and later checks see it as true.
    const struct CheckEnd {
        bool& done;
        ~CheckEnd() { done = true; }
    } check_end{_first_check_done};
    try {
        const Json selected = parts_.settings->stored(keys::microphone);
        const std::vector<DeviceRecord> devices = parts_.devices->get_devices(true);
        // The default input is asked about only when the list is empty. Without either there is
        // nothing to record from, whatever the setting says, so this comes before the setting is
        // looked at.
        if (devices.empty() && !parts_.devices->has_default_input()) {
            logger.warning("入力デバイスが見つかりません。");
            parts_.ui->set_status_error("入力デバイスが見つかりません");
            parts_.ui->show_settings();
            return;
        }
        // Null follows the system default, so there is no saved device to verify.
        if (selected.is_null()) {
            return;
        }
        if (is_index_setting(selected)) {
            const long long index = selected.get<long long>();
            const auto found =
                std::find_if(devices.begin(), devices.end(),
                             [&](const DeviceRecord& d) { return d.index == index; });
            // A setting of 2 becomes the name of the device numbered 2 now. Once saved, the
            // setting is a string and later checks take the branch for names.
            if (found != devices.end()) {
                logger.info("マイク設定をインデックスから名前形式に移行: %s -> %s",
                            std::to_string(index).c_str(), found->name.c_str());
                _save_microphone(found->name);
                return;
            }
            logger.warning("保存済みマイク設定（インデックス）をリセット: %s",
                           std::to_string(index).c_str());
            // A number with no device behind it says nothing about which microphone was meant, so
            // it cannot be remapped by key as a name can. The default takes over and the user
            // chooses again.
            _save_microphone(nullptr);
            parts_.ui->set_status_error("マイク設定をリセットしました（設定で選び直してください）");
            parts_.ui->show_settings();
            return;
        }
        if (selected.is_string()) {
            const std::string name = selected.get<std::string>();
            const bool present = std::any_of(devices.begin(), devices.end(),
                                             [&](const DeviceRecord& d) { return d.name == name; });
            // The remap is tried only for an absent name, and it saves the new name itself when it
            // succeeds. If it fails, the saved name stays as it is and the user just sees the
            // message, so the setting fits again once the device is back.
            if (!present && !_remap_moved_at_start(name, devices)) {
                logger.warning("保存済みマイク設定が無効（現在接続されていない可能性）: %s",
                               name.c_str());
                parts_.ui->set_status_error("「" + name + "」は現在接続されていません");
            }
        }
        // A value of another type (hand-edited) is left to the capture, which warns about it.
    } catch (const std::exception& error) {
        logger.warning("起動時マイク診断に失敗: %s", error.what());
    }
}

std::optional<DeviceRecord> DeviceWatch::_only_device_like(
    const std::string& name, const std::vector<DeviceRecord>& candidates) {
    const std::string key = parts_.devices->device_key(name);
    std::optional<DeviceRecord> found;
    for (const DeviceRecord& device : candidates) {
        if (parts_.devices->device_key(device.name) == key) {
            // A second match makes the answer ambiguous: device keys [k, m] give the first device
            // for k, while [k, m, k] give none.
            if (found) {
                return std::nullopt;
            }
            found = device;
        }
    }
    return found;
}

bool DeviceWatch::_remap_moved_at_start(const std::string& name,
                                        const std::vector<DeviceRecord>& devices) {
    if (_first_check_done) {
        return false;
    }
    const std::optional<DeviceRecord> moved = _only_device_like(name, devices);
    if (!moved) {
        return false;
    }
    _save_microphone(moved->name);
    logger.info("マイク番号の変化を再マップ: %s -> %s", name.c_str(), moved->name.c_str());
    return true;
}

// ---- the inventory poll ----

void DeviceWatch::_accept_inventory(std::vector<DeviceRecord> devices) {
    // The list goes in first, and the selected name is then looked up in it, so the two fields
    // describe the same inventory.
    _known_audio_devices = std::move(devices);
    _last_selected_mic_name = _get_selected_device_name(_known_audio_devices);
}

void DeviceWatch::_poll_audio_devices() {
    // A tick skipped here leaves the pending flag alone, so a change seen before a recording still
    // needs just one more poll after it.
    if (parts_.devices->is_recording() || _poll_dialog_active || _poll_running) {
        return;
    }
    // A save may wait for the key store in a nested event loop, where the next ticks of the poll
    // timer arrive; they must not act on the same change a second time.
    _poll_running = true;
    // Clears the flag on every return and on exceptions; left set, it would make each later poll
    // return at its first test.
    const struct PollEnd {
        bool& running;
        ~PollEnd() { running = false; }
    } poll_end{_poll_running};
    std::vector<DeviceRecord> current;
    try {
        current = parts_.devices->get_devices(true);
    } catch (const std::exception& error) {
        // A failed enumeration is not an empty list: the known devices and the pending flag stay
        // as they were, and no microphone is reported as gone.
        logger.debug("マイク監視の再列挙に失敗: %s", error.what());
        return;
    }
    const NameSet previous_names = names_of(_known_audio_devices);
    if (previous_names == names_of(current)) {
        // Equal names can come with new index numbers, so the fresh list is taken over anyway.
        // Clearing the flag drops a change that undid itself: with A known, seeing {A, B} and then
        // {A} asks nothing.
        _accept_inventory(std::move(current));
        _device_change_pending = false;
        return;
    }
    // With A known, the first poll that sees {A, B} only sets the flag and the second acts. Both
    // compare with the accepted list, not with each other, so {A, B} followed by {A, C} also acts,
    // on {A, C}.
    if (!_device_change_pending) {
        _device_change_pending = true;
        logger.debug("マイク構成変化を検知。安定化待機中...");
        return;
    }
    // Cleared before acting, so if the handling throws, a difference that remains must again be
    // seen by two polls before it is acted on.
    _device_change_pending = false;
    try {
        _act_on_change({previous_names.begin(), previous_names.end()}, std::move(current));
    } catch (const std::exception& error) {
        // The inventory stays as it was accepted; the next poll looks again.
        logger.warning("マイク構成変化の処理に失敗: %s", error.what());
    }
}

void DeviceWatch::_act_on_change(const std::vector<std::string>& previous_list,
                                 std::vector<DeviceRecord> current) {
    const NameSet previous(previous_list.begin(), previous_list.end());
    NameSet current_names = names_of(current);
    logger.info("マイク構成が変化: added=%s removed=%s",
                bracketed(difference(current_names, previous)).c_str(),
                bracketed(difference(previous, current_names)).c_str());

    const Json selected = parts_.settings->stored(keys::microphone);
    // A copy, because the save below may run a nested event loop in which a settings change
    // replaces the member.
    const std::optional<std::string> name = _last_selected_mic_name;
    if (!selected.is_null() && name && current_names.count(*name) == 0) {
        // A device that moved shows up under a new name; one that was listed before is another
        // device, such as a twin of the same model, and is never taken for the selected one.
        std::vector<DeviceRecord> added_devices;
        // With {A, B} before and {B, C} now, only C is a candidate for a vanished A, and it is
        // taken only if its key equals A's.
        std::copy_if(current.begin(), current.end(), std::back_inserter(added_devices),
                     [&](const DeviceRecord& d) { return previous.count(d.name) == 0; });
        if (const auto moved = _only_device_like(*name, added_devices)) {
            // The name, not the index: the index means another device after the next
            // re-initialisation, and the name is what the capture and the settings window use.
            _save_microphone(moved->name);
            // Time may have passed during the save, so the devices are listed again; the
            // differences below and the accepted inventory then come from this newer list.
            current = parts_.devices->get_devices(true);
            current_names = names_of(current);
            logger.info("マイク番号の変化を再マップ: %s -> %s", name->c_str(), moved->name.c_str());
        }
    }
    const std::vector<std::string> added = difference(current_names, previous);
    const std::vector<std::string> removed = difference(previous, current_names);

    // Done ahead of the question, which is modal, so an open settings window already offers the
    // current microphones while it waits.
    parts_.ui->refresh_settings_window();

    _poll_dialog_active = true;
    try {
        _ask_about_change(added, removed, current);
    } catch (...) {
        // Cleared on the failing path too, since a flag left true would stop the poll for good.
        // The exception goes on to the poll, which logs it.
        _poll_dialog_active = false;
        throw;
    }
    _poll_dialog_active = false;
    // Accepted whatever the answer was, so "keep" is not asked about again. This list predates the
    // question, so a device that came or went meanwhile shows up as a difference at a later poll.
    _accept_inventory(std::move(current));
}

void DeviceWatch::_ask_about_change(const std::vector<std::string>& added,
                                    const std::vector<std::string>& removed,
                                    const std::vector<DeviceRecord>& current) {
    // Additions take precedence over removals: if C was added while A vanished, the only question
    // is about C.
    if (added.size() == 1) {
        const std::string& added_name = added.front();
        const std::string answer = parts_.ui->prompt_microphone_switch(
            "新しいマイクを検出しました",
            "「" + added_name + "」が接続されました。\nこのマイクに切り替えますか？",
            "このマイクに切り替える", true);
        if (answer == "switch") {
            _set_selected_microphone(added_name);
        } else if (answer == "settings") {
            parts_.ui->show_settings();
        }
        return;
    }
    if (added.size() >= 2) {
        const std::string answer = parts_.ui->prompt_microphone_switch(
            "複数のマイク変更を検出しました",
            "マイク構成が変わりました。設定画面で使用するマイクを確認しますか？", "設定を開く",
            false);
        // The button labelled for opening the settings is the "switch" button here, as several new
        // devices leave no single one to switch to.
        if (answer == "switch") {
            parts_.ui->show_settings();
        }
        return;
    }
    const std::optional<std::string>& name = _last_selected_mic_name;
    // Reached only when nothing was added. The loss of a microphone that is not the selected one
    // passes without a question.
    if (removed.empty() || !name || !contains(removed, *name)) {
        return;
    }
    // The list is ordered best first, so its front is the replacement offered. With an empty list
    // there is no name, and accepting saves null, the system default.
    const std::optional<std::string> fallback =
        current.empty() ? std::nullopt : std::optional<std::string>(current.front().name);
    const std::string answer = parts_.ui->prompt_microphone_switch(
        "マイクの切断を検出しました",
        "現在のマイク「" + *name + "」が見つかりません。\n切り替えますか？",
        fallback ? *fallback + " に切り替える" : "デフォルトに戻す", true);
    if (answer == "switch") {
        _set_selected_microphone(fallback);
    } else if (answer == "settings") {
        parts_.ui->show_settings();
    }
}

// ---- accessibility and the listener ----

bool DeviceWatch::_ax_is_trusted(bool prompt) const {
    try {
        return parts_.ax_is_trusted(prompt);
    } catch (...) {
        // A query that fails counts as trusted, so the user is not warned about a permission whose
        // state is unknown.
        return true;
    }
}

void DeviceWatch::_startup_accessibility_check() {
    if (platform::is_windows()) {
        return;
    }
    // Linux has no permission to grant: the check there is whether the keyboard can be
    // observed at all, and the log says so in those terms.
    const bool linux_desktop = platform::is_linux();
    if (_ax_is_trusted(true)) {
        logger.info(linux_desktop ? "キーボードの入力監視: OK" : "アクセシビリティ権限: OK");
        return;
    }
    logger.warning(linux_desktop
                       ? "キーボードの入力を監視できません。ホットキーは使用できません。"
                       : "アクセシビリティ権限が未許可です。ホットキーは使用できません。");
    const platform::DesktopWording& wording = platform::desktop_wording();
    parts_.ui->show_warning_balloon(wording.hotkey_permission_title, wording.hotkey_permission_text,
                                    ACCESSIBILITY_BALLOON_MS);
}

void DeviceWatch::_check_hotkey_listener() {
    if (platform::is_windows() || !parts_.listener.is_alive) {
        return;
    }
    // Tested before liveness, so a paused listener is left alone even if it reports itself dead.
    // Without an is_paused function the listener counts as running.
    if (parts_.listener.is_paused && parts_.listener.is_paused()) {
        return;
    }
    if (!parts_.listener.is_alive()) {
        logger.warning("ホットキーリスナーが停止しています。再起動を試みます。");
        if (parts_.listener.restart_if_dead) {
            parts_.listener.restart_if_dead();
        }
    }
}

// ---- settings changes ----

void DeviceWatch::_on_settings_changed() {
    try {
        logger.info("設定が変更されました。STTエンジンを再初期化します。");
        std::shared_ptr<STTEngine> engine = parts_.make_engine();
        // Read before the move below, which leaves `engine` empty. If the factory throws, the slot
        // has not been touched and the previous engine stays in use.
        const std::string name = engine->get_name();
        parts_.engine->set(std::move(engine));
        parts_.ui->set_engine_name(name);
        logger.info("新しいSTTエンジン: %s", name.c_str());
        // Comes before the inventory is accepted because it may save another microphone name or
        // reset the setting, and the acceptance reads the stored value.
        _startup_audio_health_check();
        // Devices that came or went since the last poll are taken over here without a question, as
        // the next poll compares with this list.
        _accept_inventory(parts_.devices->get_devices(true));
    } catch (const std::exception& error) {
        logger.error("STTエンジン再初期化に失敗: %s", error.what());
    }
}

}  // namespace mirelo
