// The catalogue side of AudioCapture: listing, ranking and finding input devices, and the labels
// of the device a take runs on.

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "audio/audio_capture.h"
#include "base/unicode.h"

namespace mirelo {
namespace {

bool contains(std::u32string_view text, std::u32string_view token) {
    return text.find(token) != std::u32string_view::npos;
}

// Brackets, colons and digits are not separators and stay in the compacted text.
bool is_separator(char32_t c) {
    return c == U'-' || c == U'_' || is_whitespace(c);
}

// Makes spellings comparable: "usb-audio_device" and "usb audio device" both become
// "usbaudiodevice".
std::u32string without_separators(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (!is_separator(c)) {
            out.push_back(c);
        }
    }
    return out;
}

// Matched as substrings of the lower-cased name and of its separator-free form, so entries must be
// lower-case. "lineout" also catches "line-out" through the compact form. An entry here wins over
// any microphone word, which is why one that itself contains "microphone" can be listed.
const std::array<std::u32string_view, 15> kExcludedTokens = {
    U"sound mapper",
    U"サウンドマッパー",
    U"primary sound capture driver",
    U"プライマリサウンドキャプチャドライバー",
    U"stereo mix",
    U"loopback",
    U"monitor",
    U"speaker",
    U"output",
    U"headphone",
    U"line out",
    U"lineout",
    U"hands-free",
    U"bthhfenum.sys",
    U"amdafdinstall wave microphone",
};

// "mic" appears with a space or bracket beside it, because the bare letters would also match a
// name such as "microscope".
const std::array<std::u32string_view, 7> kMicrophoneTokens = {
    U"microphone", U"mic ", U" mic", U"mic(", U"マイク", U"microphone array", U"array",
};

// The sound server's own ALSA devices; the "Default" choice already stands for them.
const std::array<std::u32string_view, 7> kSoundServerNames = {
    U"default", U"pulse", U"pipewire", U"sysdefault", U"jack", U"dmix", U"dsnoop",
};

// Step 2 of the canonical key: the text inside the first "(...)" pair whose inside holds no ")"
// and at least one character; else everything after the first "(", closing brackets cut off.
std::u32string parenthesised_part(const std::u32string& text) {
    // Takes the first non-empty pair: "headset ()(usb)" skips the empty one and gives "usb".
    // Nested brackets end at the first closing one, so "microphone (acme(r) audio)" gives
    // "acme(r".
    for (std::size_t open = text.find(U'('); open != std::u32string::npos;
         open = text.find(U'(', open + 1)) {
        const std::size_t close = text.find(U')', open + 1);
        if (close == std::u32string::npos) {
            // With no closing bracket after this position there is none after a later opening one
            // either.
            break;
        }
        if (close > open + 1) {
            return text.substr(open + 1, close - open - 1);
        }
    }
    const std::size_t open = text.find(U'(');
    if (open == std::u32string::npos) {
        return text;
    }
    // Reached for a name cut off before its closing bracket, as in "microphone (usb audio dev",
    // which leaves "usb audio dev". For "mic ()" the rest is ")" and ends up empty.
    std::u32string rest = text.substr(open + 1);
    while (!rest.empty() && rest.back() == U')') {
        rest.pop_back();
    }
    return rest;
}

// Step 3: "audio dev" as whole words becomes "audio device".
std::u32string expand_audio_dev(const std::u32string& text) {
    static constexpr std::u32string_view kShort = U"audio dev";
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t hit = text.find(kShort, pos);
        if (hit == std::u32string::npos) {
            break;
        }
        const std::size_t end = hit + kShort.size();
        // The word test keeps "audio device" as it is: its "audio dev" is followed by a letter.
        // Without it the result would be "audio deviceice".
        const bool boundary_before = hit == 0 || !is_word_char(text[hit - 1]);
        const bool boundary_after = end == text.size() || !is_word_char(text[end]);
        if (boundary_before && boundary_after) {
            out.append(text, pos, hit - pos);
            out += U"audio device";
            pos = end;
        } else {
            // Copies up to and including the first character of the rejected hit and searches on
            // from the next, so the loop advances every time.
            out.append(text, pos, hit + 1 - pos);
            pos = hit + 1;
        }
    }
    // Adds what follows the last replacement, or the whole text when nothing was replaced.
    out.append(text, pos, std::u32string::npos);
    return out;
}

// Step 5: one leading "マイク", "microphone", "headset" or "input", with the whitespace after it.
std::u32string without_leading_kind(const std::u32string& text) {
    static constexpr std::array<std::u32string_view, 4> kKinds = {U"マイク", U"microphone",
                                                                  U"headset", U"input"};
    // Returns after the first match, so one word goes at most: "microphone headset x" becomes
    // "headset x". A name that is just "microphone" becomes empty.
    for (std::u32string_view kind : kKinds) {
        if (std::u32string_view(text).starts_with(kind)) {
            std::size_t pos = kind.size();
            while (pos < text.size() && is_whitespace(text[pos])) {
                ++pos;
            }
            return text.substr(pos);
        }
    }
    return text;
}

// An ALSA hardware name as PortAudio's ALSA host API gives it: "<card>: <device> (hw:C,D)". The
// card number C is the slot the kernel gave the card at plug-in time; it changes when cards are
// plugged in another order and is shared by different cards over time, so it says nothing about
// which microphone this is.
struct AlsaHardwareName {
    std::u32string described;      // "<card>: <device>", lower-cased, without the slot
    std::u32string device_number;  // D
};

// Empty text is refused, so a slot such as "(hw:,0)" does not count as a hardware name.
bool all_digits(std::u32string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// Expects lower-cased text and reads it from the right: "usb mic: usb audio (hw:1,0)" gives "usb
// mic: usb audio" and "0". Anything that does not end in such a slot gives none, and callers then
// treat it as an ordinary name.
std::optional<AlsaHardwareName> alsa_hardware_name(const std::u32string& lower) {
    static constexpr std::u32string_view kSlotOpen = U"(hw:";
    const std::size_t open = lower.rfind(kSlotOpen);
    if (open == std::u32string::npos || !lower.ends_with(U')')) {
        return std::nullopt;
    }
    // The length leaves out the closing bracket. In "mic (hw:1,0)", 12 characters with the slot
    // opening at 4, the slot starts at 8 and has 12 - 1 - 4 - 4 = 3 characters, "1,0".
    const std::u32string_view slot = std::u32string_view(lower).substr(
        open + kSlotOpen.size(), lower.size() - 1 - open - kSlotOpen.size());
    const std::size_t comma = slot.find(U',');
    // Splits at the first comma; a second one ends up in the device number and fails the digit
    // test.
    if (comma == std::u32string_view::npos || !all_digits(slot.substr(0, comma)) ||
        !all_digits(slot.substr(comma + 1))) {
        return std::nullopt;
    }
    return AlsaHardwareName{
        std::u32string(trim_whitespace(std::u32string_view(lower).substr(0, open))),
        std::u32string(slot.substr(comma + 1))};
}

// What the listing folds entries by. PortAudio's ALSA host API lists each card's device once, so
// two ALSA hardware entries are two devices even when they share a key (two microphones of one
// model); everything else folds by the canonical key, which joins one device's entries under
// several host APIs.
std::string listing_fold_key(const std::string& name) {
    const std::u32string lower = to_lower(to_u32(name));
    // The key keeps the full name with its slot, so the same model at hw:1,0 and at hw:2,0 stays
    // two entries in the list.
    if (alsa_hardware_name(lower)) {
        return "\x01alsa:" + to_utf8(lower);  // never a canonical key, which has no control codes
    }
    return AudioCapture::_canonical_device_key(name);
}

// A list entry with its ranking data. sort_name is the lower-cased name, computed once so that the
// sort need not convert it at each comparison.
struct Candidate {
    DeviceRecord record;
    int score = 0;
    std::u32string sort_name;
};

}  // namespace

// ---- names ----

std::string AudioCapture::_sanitize_device_name(std::string_view name) {
    std::u32string text = to_u32(name);
    // Each line break becomes one space, so a name stays on one line in lists and logs; breaks at
    // either end go with the trim.
    std::replace_if(
        text.begin(), text.end(), [](char32_t c) { return c == U'\r' || c == U'\n'; }, U' ');
    return to_utf8(trim_whitespace(text));
}

// The order of the tests decides: exclusions come first, then the microphone words, then the
// hardware names. "Microphone (Loopback)" is therefore refused although it contains "microphone".
bool AudioCapture::_is_likely_microphone_name(const std::string& name) const {
    const std::u32string lower = to_lower(to_u32(name));
    const std::u32string compact = without_separators(lower);
    for (std::u32string_view token : kExcludedTokens) {
        if (contains(lower, token) || contains(compact, token)) {
            return false;
        }
    }
    // Refused even with a microphone word inside the brackets, as in "Input (USB Mic)".
    if (lower.starts_with(U"input (")) {
        return false;
    }
    for (std::u32string_view token : kMicrophoneTokens) {
        if (contains(lower, token)) {
            return true;
        }
    }
    if (accept_hardware_names_) {
        if (std::find(kSoundServerNames.begin(), kSoundServerNames.end(), lower) !=
            kSoundServerNames.end()) {
            return false;
        }
        // Reached by names without a microphone word, such as "USB Audio: USB Audio (hw:1,0)",
        // which count here because of their slot.
        return contains(lower, U"(hw:");
    }
    return false;
}

// The host API outweighs everything else: the other points add up to at most 50 + 20 + 10 + 2 =
// 82, less than the step of 100 between two APIs. An API missing from the table, such as ALSA,
// adds 0, so its devices rank by name and format alone.
int AudioCapture::_device_score(const std::string& hostapi_name, const std::string& name,
                                const PaDeviceDescription& info) {
    static const std::map<std::string, int, std::less<>> kHostApiPoints = {
        {"Windows WASAPI", 400},
        {"Windows WDM-KS", 300},
        {"Windows DirectSound", 200},
        {"MME", 100},
    };
    int score = 0;
    if (auto it = kHostApiPoints.find(hostapi_name); it != kHostApiPoints.end()) {
        score += it->second;
    }
    const std::u32string text = to_u32(name);
    const std::u32string lower = to_lower(text);
    if (contains(text, U"マイク") || contains(lower, U"microphone")) {
        score += 50;
    }
    if (contains(lower, U"headset")) {
        score += 20;
    }
    if (info.default_sample_rate.value_or(0.0) >= 48000.0) {
        score += 10;
    }
    if (info.max_input_channels.value_or(0) >= 2) {
        score += 2;
    }
    return score;
}

// Gives the different spellings of one microphone a common key. "Microphone (USB Audio Dev", cut
// short, goes to "usb audio dev", "usb audio device" and "usbaudiodevice", the same key as "マイク
// (USB Audio Device)". Both listing and lookup depend on it, so a change here affects which
// entries fold together and which requested names are still found.
std::string AudioCapture::_canonical_device_key(std::string_view name) {
    std::u32string key = to_lower(to_u32(name));
    std::u32string alsa_device_number;
    if (const auto alsa = alsa_hardware_name(key)) {
        // The bracketed part of an ALSA name is only the slot; the key is the card's and the
        // device's own name with the device number, so a card keeps its key in any slot and two
        // cards never share one through a slot.
        key = alsa->described;
        // Kept aside and added at the end, so the steps between work on the name alone. "USB Mic:
        // USB Audio (hw:1,0)" gives "usbmic:usbaudio#0", and the same key in slot hw:3,0.
        alsa_device_number = U"#" + alsa->device_number;
    } else {
        key = parenthesised_part(key);
    }
    key = expand_audio_dev(key);
    // Completes a name cut off after "dev" when no "audio" stands before it: "usb capture dev"
    // becomes "usb capture device".
    if (key.ends_with(U"dev")) {
        key += U"ice";
    }
    key = without_leading_kind(key);
    return to_utf8(without_separators(key) + alsa_device_number);
}

// ---- PortAudio queries ----

bool AudioCapture::_is_device_usable(int index, const PaDeviceDescription& info) {
    // The device is probed at its own rate, so one that cannot do 16 kHz is not dropped for that;
    // start_recording can fall back to the device's rate too.
    const double rate = info.default_sample_rate.value_or(0.0) > 0.0 ? *info.default_sample_rate
                                                                     : double(SAMPLE_RATE);
    try {
        runtime_->check_listed_input_format(index, 1, rate);
        return true;
    } catch (const std::exception& error) {
        // Whatever the probe throws just removes this one device from the list; the listing goes
        // on.
        log_.debug("使用不可デバイスを除外: index=%s, reason=%s", std::to_string(index).c_str(),
                   error.what());
        return false;
    }
}

// An empty result, for a missing API or a failed query, earns no host API points in _device_score.
std::string AudioCapture::_get_hostapi_name(const PaDeviceDescription& info) {
    if (!info.hostapi) {
        return {};
    }
    try {
        const auto hostapi =
            runtime_->with_api([&](PortAudioApi& api) { return api.host_api_info(*info.hostapi); });
        return hostapi ? hostapi->name : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// ---- listing ----

void AudioCapture::refresh_devices(bool force) {
    try {
        runtime_->refresh(force);
    } catch (const std::exception& error) {
        // Swallowed so that get_devices can still list what PortAudio reports without the refresh.
        log_.debug("デバイス一覧の再初期化に失敗: %s", error.what());
    }
}

std::vector<DeviceRecord> AudioCapture::get_devices(bool refresh, bool force) {
    if (refresh) {
        refresh_devices(force);
    }
    // Every description first, as one snapshot of PortAudio's table; query errors propagate.
    std::vector<std::optional<PaDeviceDescription>> devices;
    runtime_->with_api([&](PortAudioApi& api) {
        const int count = api.device_count();
        api.host_api_count();
        // PortAudio reports errors as negative counts; cast to size_t unclamped, one would ask for
        // an enormous reservation.
        devices.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            // A missing description is stored as an empty entry, because the position in this
            // vector serves as the PortAudio index below.
            devices.push_back(api.device_info(i));
        }
    });

    std::vector<Candidate> kept;
    std::map<std::string, std::size_t> position_by_key;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i]) {
            continue;
        }
        const PaDeviceDescription& info = *devices[i];
        const int index = static_cast<int>(i);
        const int max_inputs = info.max_input_channels.value_or(0);
        // The input count is tested first, which spares devices without inputs the format probe.
        if (max_inputs <= 0 || !_is_device_usable(index, info)) {
            continue;
        }
        const std::string name = _sanitize_device_name(info.name.value_or(std::string()));
        if (name.empty() || !_is_likely_microphone_name(name)) {
            continue;
        }
        Candidate candidate{
            DeviceRecord{index, name, max_inputs, info.default_sample_rate.value_or(SAMPLE_RATE)},
            _device_score(_get_hostapi_name(info), name, info), to_lower(to_u32(name))};
        const std::string key = listing_fold_key(name);
        // One entry per key, the best-scored one. If an entry with 150 points comes first and one
        // with 460 shares its key, the second takes over its place in `kept`, so the stored
        // position stays valid. On a tie the earlier entry stays.
        if (auto it = position_by_key.find(key); it == position_by_key.end()) {
            position_by_key.emplace(key, kept.size());
            kept.push_back(std::move(candidate));
        } else if (candidate.score > kept[it->second].score) {
            kept[it->second] = std::move(candidate);
        }
    }

    // Stable, so entries equal in score and name keep the order in which their keys were first
    // met.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        return a.sort_name < b.sort_name;
    });
    std::vector<DeviceRecord> records;
    records.reserve(kept.size());
    for (Candidate& candidate : kept) {
        records.push_back(std::move(candidate.record));
    }
    return records;
}

std::optional<DeviceRecord> AudioCapture::find_device_by_name(
    const std::optional<std::string>& device_name, bool refresh) {
    if (!device_name || device_name->empty()) {
        return std::nullopt;
    }
    const std::string key = _canonical_device_key(*device_name);
    // The list is ordered best first, so the first match is also the best-ranked one. Both sides
    // go through the canonical key, which lets a name noted under one host API find the entry
    // listed under another.
    for (DeviceRecord& record : get_devices(refresh)) {
        if (_canonical_device_key(record.name) == key) {
            return std::move(record);
        }
    }
    return std::nullopt;
}

std::optional<DeviceRecord> AudioCapture::find_device_by_index(std::optional<int> device_index,
                                                               bool refresh) {
    if (!device_index) {
        return std::nullopt;
    }
    // Searches the folded list: an index whose entry gave way to a better one with the same key is
    // not found, although PortAudio still knows it. With `refresh` the indices may be renumbered
    // before the comparison.
    for (DeviceRecord& record : get_devices(refresh)) {
        if (record.index == *device_index) {
            return std::move(record);
        }
    }
    return std::nullopt;
}

// ---- resolving the `microphone` setting and the labels ----

std::optional<int> AudioCapture::_resolve_device_by_name(
    const std::optional<std::string>& device_name) {
    if (!device_name) {
        return std::nullopt;
    }
    const std::string& wanted = *device_name;
    try {
        // An exact match over the whole table comes before any partial one, so "Mic" picks the
        // device called "Mic" even if "Mic Array" has a lower index. Unlike the listing, this
        // neither ranks nor probes the devices; the lowest matching index wins.
        const auto exact = runtime_->with_api([&](PortAudioApi& api) -> std::optional<int> {
            const int count = api.device_count();
            for (int i = 0; i < count; ++i) {
                const auto info = api.device_info(i);
                if (info && info->name.value_or("") == wanted &&
                    info->max_input_channels.value_or(0) >= 1) {
                    return i;
                }
            }
            return std::nullopt;
        });
        if (exact) {
            return exact;
        }
    } catch (const std::exception& error) {
        // A failure here is not final; the partial search below still gets its try.
        log_.debug("デバイス名からの解決に失敗: %s", error.what());
    }
    // Every name contains the empty text, so the partial search would return the first input
    // device.
    if (wanted.empty()) {
        return std::nullopt;
    }
    try {
        // Finds a name that was stored shortened or in other letter case: "usb mic" matches "USB
        // Mic: USB Audio (hw:2,0)".
        const std::u32string needle = to_lower(to_u32(wanted));
        return runtime_->with_api([&](PortAudioApi& api) -> std::optional<int> {
            const int count = api.device_count();
            for (int i = 0; i < count; ++i) {
                const auto info = api.device_info(i);
                if (info && info->max_input_channels.value_or(0) >= 1 &&
                    contains(to_lower(to_u32(info->name.value_or(""))), needle)) {
                    return i;
                }
            }
            return std::nullopt;
        });
    } catch (const std::exception&) {
        // No match and a failed query look the same to the caller, which then records from the
        // default device.
        return std::nullopt;
    }
}

// Empty and missing names and failed queries all give none, so callers need a single fallback.
std::optional<std::string> AudioCapture::_device_name_at(int device) {
    try {
        const auto info =
            runtime_->with_api([&](PortAudioApi& api) { return api.device_info(device); });
        if (info && info->name && !info->name->empty()) {
            return *info->name;
        }
    } catch (const std::exception&) {
        // No name to report.
    }
    return std::nullopt;
}

std::string AudioCapture::_resolve_device_name(std::optional<int> device) {
    if (!device) {
        // _resolve_active_device_label compares against this exact text; the two must change
        // together.
        return "default";
    }
    // Without a name, the index written as text.
    return _device_name_at(*device).value_or(std::to_string(*device));
}

std::optional<std::string> AudioCapture::_resolve_stream_device_name(const RuntimeStream* stream) {
    if (stream == nullptr) {
        return std::nullopt;
    }
    // Asks the open stream which device it runs on, which can tell more than the request when that
    // was just "the default".
    const std::optional<int> device = stream->device();
    return device ? _device_name_at(*device) : std::nullopt;
}

// Builds the label from the opened stream first and the request second. With a null setting, a
// stream on "USB Mic" gives "default -> USB Mic", and one whose device has no name gives "default
// (unresolved)".
std::string AudioCapture::_resolve_active_device_label(const RuntimeStream* stream,
                                                       const Json& requested_setting,
                                                       std::optional<int> resolved_device) {
    const std::optional<std::string> stream_name = _resolve_stream_device_name(stream);
    if (requested_setting.is_null()) {
        if (stream_name) {
            return "default -> " + *stream_name;
        }
        const std::string resolved = _resolve_device_name(resolved_device);
        return resolved == "default" ? "default (unresolved)" : "default -> " + resolved;
    }
    // For a chosen device the stream's name wins, so a setting that matched nothing shows the
    // device really in use. Without a stream name the label is the resolved device's name, its
    // index as text, or "default".
    return stream_name ? *stream_name : _resolve_device_name(resolved_device);
}

}  // namespace mirelo
