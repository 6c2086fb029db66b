#include "history/history_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/chrono.h>

#include "base/secret_mask.h"
#include "history/history_line.h"
#include "platform/private_files.h"
#include "settings/settings_file.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using history_line::is_plain_audio_name;

constexpr std::string_view AUDIO_SUFFIX = ".wav";
constexpr std::size_t WAV_HEADER_BYTES = 44;
constexpr double WAV_BYTES_PER_SECOND = 16000.0 * 2.0;
// The history file is read whole; anything larger is not a history this program wrote.
constexpr std::uintmax_t MAX_HISTORY_BYTES = 64ull * 1024 * 1024;

// The format is a run-time argument, so a mistake in it throws when called instead of failing to
// compile.
std::string local_time(std::chrono::system_clock::time_point at, const char* format) {
    return fmt::format(fmt::runtime(format),
                       fmt::localtime(std::chrono::system_clock::to_time_t(at)));
}

// The names this program gives its recordings: the take's id ("20261221-141502-1") and ".wav".
bool is_recording_name(const std::string& name) {
    static const std::regex PATTERN("[0-9]{8}-[0-9]{6}-[0-9]{1,9}\\.wav");
    return std::regex_match(name, PATTERN);
}

// The temporary file an interrupted write of a recording left: ".<recording>.<unique>.tmp".
bool is_recording_temp_name(const std::string& name) {
    const std::size_t wav = name.find(".wav.");
    if (name.empty() || name.front() != '.' || wav == std::string::npos) {
        return false;
    }
    const std::string recording = name.substr(1, wav + AUDIO_SUFFIX.size() - 1);
    return is_recording_name(recording) &&
           platform::is_private_temp_name(name, platform::PrivateTempName::beside(recording));
}

// The recordings present, by name: one listing of the folder instead of a look-up per record.
// Only regular files of this user: a link or anything else a person put there is not one.
std::set<std::string> recordings_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (is_plain_audio_name(name) && platform::is_own_regular_file(it->path())) {
            names.insert(std::move(name));
        }
    }
    return names;
}

// The bytes of the history file, read without waiting and within the size limit.
struct HistoryText {
    enum class State { absent, read, too_large, unusable } state = State::absent;
    std::string text;
    std::string reason;
};

HistoryText read_history_text(const fs::path& file) {
    HistoryText result;
    int error_number = 0;
    const platform::FileDescriptor fd = platform::open_for_reading(file, error_number);
    if (fd < 0) {
        if (error_number != ENOENT) {
            result.state = HistoryText::State::unusable;
            result.reason = std::strerror(error_number);
        }
        return result;
    }
    std::uintmax_t size = 0;
    if (!platform::regular_file_size(fd, size)) {
        platform::close_file(fd);
        result.state = HistoryText::State::unusable;
        result.reason = "not a regular file";
        return result;
    }
    result.state = HistoryText::State::read;
    char buffer[64 * 1024];
    while (size <= MAX_HISTORY_BYTES && result.text.size() <= MAX_HISTORY_BYTES) {
        const long long got = platform::read_from_file(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.state = HistoryText::State::unusable;
            result.reason = std::strerror(errno);
            break;
        }
        if (got == 0) {
            break;
        }
        result.text.append(buffer, static_cast<std::size_t>(got));
    }
    platform::close_file(fd);
    if (size > MAX_HISTORY_BYTES || result.text.size() > MAX_HISTORY_BYTES) {
        result.state = HistoryText::State::too_large;
        result.text.clear();
    }
    return result;
}

// A new name beside `file` for keeping it: "<name>.broken-<local date and time>[-n]".
fs::path unused_name_beside(const fs::path& file) {
    const std::string base = file.filename().string() + ".broken-" +
                             local_time(std::chrono::system_clock::now(), "{:%Y%m%d-%H%M%S}");
    for (int attempt = 0;; ++attempt) {
        const fs::path candidate =
            file.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            return candidate;
        }
    }
}

long long clamp(long long value, long long low, long long high) {
    return std::min(std::max(value, low), high);
}

// A warning that a start-up may meet for thousands of records: the first case is kept whole and
// the others are only counted, so that one line says it for all (one case keeps its own line).
class RepeatedWarning {
  public:
    void add(std::string first_detail) {
        if (count_++ == 0) {
            first_ = std::move(first_detail);
        }
    }
    int count() const { return count_; }
    const char* first() const { return first_.c_str(); }

  private:
    int count_ = 0;
    std::string first_;
};

}  // namespace

const char* history_status_name(HistoryStatus status) {
    switch (status) {
        case HistoryStatus::pending:
            return "pending";
        case HistoryStatus::failed:
            return "failed";
        case HistoryStatus::done:
            return "done";
    }
    // Reached only by a value outside the enum; "failed" is still a name that parse_status
    // accepts.
    return "failed";
}

HistoryStore::HistoryStore(fs::path dir, const SettingsSource& settings)
    : dir_(std::move(dir)), settings_(settings) {}

// Asked again at each use, so the setting can change while a take is pending. Entry::persistent
// remembers what held when the take was kept.
bool HistoryStore::_history_enabled() const {
    return settings_.value(keys::history_enabled);
}

bool HistoryStore::_keep_audio() const {
    return settings_.value(keys::keep_audio);
}

// The pointer is good only until entries_ changes: _trim() and the erasing calls can leave it
// dangling. An unknown id gives nullptr.
HistoryStore::Entry* HistoryStore::_find(const std::string& id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.record.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

const HistoryStore::Entry* HistoryStore::_find(const std::string& id) const {
    // The cast is sound because the other overload only searches and changes nothing.
    return const_cast<HistoryStore*>(this)->_find(id);
}

// ---- start-up ----

void HistoryStore::load() {
    {
        std::lock_guard lock(mutex_);
        try {
            platform::make_private_directory(recordings_dir());
        } catch (const std::exception& failure) {
            log_.error("録音フォルダを作成できません: %s", failure.what());
        }
        _remove_stale_temporaries();
        bool rewrite = false;
        std::vector<Entry> entries;
        _read_file(entries, rewrite);
        entries_ = std::move(entries);
        _check_recordings(rewrite);
        _adopt_orphan_recordings(rewrite);
        std::vector<Entry> dropped = _trim();
        if (rewrite || !dropped.empty()) {
            _rewrite();
        }
        _delete_recordings_of(dropped);
        log_.info("履歴: %d 件 (%s)", static_cast<int>(entries_.size()),
                  history_file().string().c_str());
    }
    _notify();
}

// Pending takes were being processed when the program ended; a record whose recording is gone
// can no longer be resent; a delivered take's recording that a crash left behind goes now.
void HistoryStore::_check_recordings(bool& rewrite) {
    RepeatedWarning missing;
    std::string first_missing_file;
    const std::set<std::string> recordings = recordings_in(recordings_dir());
    for (Entry& entry : entries_) {
        HistoryRecord& record = entry.record;
        if (record.status == HistoryStatus::pending) {
            record.status = HistoryStatus::failed;
            record.error = INTERRUPTED_ERROR;
            rewrite = true;
            // A take killed while it was recorded: its file's header learns its length.
            if (recordings.count(record.audio_file) != 0) {
                _seal_interrupted_recording(record.audio_file);
            }
        }
        if (!record.audio_file.empty() && recordings.count(record.audio_file) == 0) {
            if (missing.count() == 0) {
                first_missing_file = record.audio_file;
            }
            missing.add(record.id);
            record.audio_file.clear();
            rewrite = true;
        }
        if (record.status == HistoryStatus::done && !record.audio_file.empty() && !_keep_audio()) {
            // Deleted first: a kill before the rewrite leaves a record that names a missing
            // recording, never a recording without its record (which would come back as failed).
            _delete_audio(entry);
            rewrite = true;
        }
        record.has_audio = !record.audio_file.empty();
    }
    if (missing.count() == 1) {
        log_.warning("履歴 %s の録音がありません: %s", missing.first(), first_missing_file.c_str());
    } else if (missing.count() > 1) {
        log_.warning("履歴 %d 件の録音がありません (最初は %s: %s)", missing.count(),
                     missing.first(), first_missing_file.c_str());
    }
}

void HistoryStore::_read_file(std::vector<Entry>& entries, bool& rewrite) {
    const fs::path file = history_file();
    HistoryText contents = read_history_text(file);
    switch (contents.state) {
        case HistoryText::State::absent:
            return;
        case HistoryText::State::unusable:
            // Not a file this program can read or replace (a FIFO, a folder, a read error): it is
            // left as it is, and the history lives in memory for this run.
            file_unusable_ = true;
            log_.error("履歴ファイルを読み込めないため、この実行中は書き込みません: %s: %s",
                       file.string().c_str(), contents.reason.c_str());
            return;
        case HistoryText::State::too_large:
            _move_aside(file);
            return;
        case HistoryText::State::read:
            break;
    }
    std::unordered_set<std::string> seen;
    std::istringstream in(contents.text);
    std::string line;
    int number = 0;
    RepeatedWarning unreadable;
    int first_unreadable = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) {
            continue;
        }
        try {
            history_line::ParsedLine parsed = history_line::from_line(line);
            if (!seen.insert(parsed.record.id).second) {
                throw std::runtime_error("duplicate id " + parsed.record.id);
            }
            rewrite = rewrite || parsed.repaired;
            entries.push_back(
                Entry{std::move(parsed.record), true, std::nullopt, parsed.recovered});
        } catch (const std::exception& failure) {
            if (unreadable.count() == 0) {
                first_unreadable = number;
            }
            unreadable.add(failure.what());
        }
    }
    if (unreadable.count() == 0) {
        return;
    }
    const std::string kept = _keep_damaged_file(rewrite);
    if (unreadable.count() == 1) {
        log_.warning("履歴の %d 行目を読み込めないため飛ばします: %s%s", first_unreadable,
                     unreadable.first(), kept.c_str());
    } else {
        log_.warning("履歴の %d 行を読み込めないため飛ばします (最初は %d 行目: %s)%s",
                     unreadable.count(), first_unreadable, unreadable.first(), kept.c_str());
    }
}

// The file is rewritten without the lines it could not read: the whole file is kept beside it
// first, so a person can still recover them. Without that copy it is not rewritten this run.
// Returns what the warning about the lines adds.
std::string HistoryStore::_keep_damaged_file(bool& rewrite) {
    std::string why = "no regular file";
    try {
        if (const std::optional<fs::path> copy = keep_broken_copy(history_file())) {
            rewrite = true;
            return " (元のファイルを " + copy->string() + " に残しました)";
        }
    } catch (const std::exception& failure) {
        why = failure.what();
    }
    file_unusable_ = true;
    log_.error("履歴ファイルの控えを作れないため、この実行中は書き込みません: %s", why.c_str());
    return {};
}

// A file too large to be a history of this program is moved aside whole (owner-only) and a new
// history begins.
void HistoryStore::_move_aside(const fs::path& file) {
    const fs::path aside = unused_name_beside(file);
    std::error_code error;
    fs::rename(file, aside, error);
    if (error) {
        file_unusable_ = true;
        log_.error("履歴ファイルが大きすぎるため読み込めず、移動もできません: %s: %s",
                   file.string().c_str(), error.message().c_str());
        return;
    }
    (void)platform::restrict_to_owner(aside);
    log_.error("履歴ファイルが %d MiB を超えるため読み込めません。%s に移して新しく始めます",
               static_cast<int>(MAX_HISTORY_BYTES / (1024 * 1024)), aside.string().c_str());
}

// A recording written just before the program ended, before its record was: it is a take that
// never reached the service, so it is kept as a failed one. Only this program's recordings, as
// regular files of this user, are taken in.
void HistoryStore::_adopt_orphan_recordings(bool& rewrite) {
    std::set<std::string> referenced;
    std::set<std::string> ids;
    for (const Entry& entry : entries_) {
        referenced.insert(entry.record.audio_file);
        ids.insert(entry.record.id);
    }
    std::vector<fs::path> orphans;
    std::error_code error;
    for (fs::directory_iterator it(recordings_dir(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (is_recording_name(name) && referenced.count(name) == 0 &&
            platform::is_own_regular_file(it->path())) {
            orphans.push_back(it->path());
        }
    }
    std::sort(orphans.begin(), orphans.end());
    RepeatedWarning adopted;
    for (const fs::path& path : orphans) {
        Entry entry;
        entry.record.id = path.stem().string();
        if (!ids.insert(entry.record.id).second) {
            continue;
        }
        const std::uintmax_t size = fs::file_size(path, error);
        entry.record.duration_sec =
            error || size < WAV_HEADER_BYTES
                ? 0.0
                : static_cast<double>(size - WAV_HEADER_BYTES) / WAV_BYTES_PER_SECOND;
        const auto written = fs::last_write_time(path, error);
        if (!error) {
            const auto ended = std::chrono::file_clock::to_sys(written);
            entry.record.started_at = history_line::local_timestamp(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(ended) -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(entry.record.duration_sec)));
        }
        entry.record.status = HistoryStatus::failed;
        entry.record.error = INTERRUPTED_ERROR;
        entry.record.audio_file = path.filename().string();
        entry.record.has_audio = true;
        entry.recovered = true;
        _seal_interrupted_recording(entry.record.audio_file);
        adopted.add(entry.record.audio_file);
        entries_.push_back(std::move(entry));
        rewrite = true;
    }
    if (adopted.count() == 1) {
        log_.warning("記録のない録音を失敗として履歴に加えます: %s", adopted.first());
    } else if (adopted.count() > 1) {
        log_.warning("記録のない録音 %d 件を失敗として履歴に加えます (最初は %s)", adopted.count(),
                     adopted.first());
    }
}

void HistoryStore::_remove_stale_temporaries() const {
    (void)platform::remove_stale_private_temporaries(
        dir_, platform::PrivateTempName::beside(history_file()));
    std::error_code error;
    for (fs::directory_iterator it(recordings_dir(), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (is_recording_temp_name(it->path().filename().string()) &&
            platform::is_own_regular_file(it->path())) {
            fs::remove(it->path(), ignored);
        }
    }
}

// ---- changes ----

std::string HistoryStore::_new_id(std::chrono::system_clock::time_point started) const {
    const std::string stamp = local_time(started, "{:%Y%m%d-%H%M%S}");
    for (int n = 1;; ++n) {
        const std::string id = stamp + "-" + std::to_string(n);
        std::error_code error;
        if (_find(id) == nullptr &&
            !fs::exists(
                fs::symlink_status(recordings_dir() / (id + std::string(AUDIO_SUFFIX)), error))) {
            return id;
        }
    }
}

// An error text may quote what the service answered, and some services echo the key they
// were given: no key reaches the history, whatever quotes it.
std::string HistoryStore::_scrub_secrets(std::string text) const {
    return mask_secrets(std::move(text), api_key_values(settings_));
}

std::string HistoryStore::keep(const Audio& wav, const TakeInfo& info) {
    std::string id;
    {
        std::lock_guard lock(mutex_);
        const auto length = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(info.duration_sec));
        const auto started = info.ended_at - length;
        Entry entry;
        entry.record.id = id = _new_id(started);
        entry.record.started_at = history_line::local_timestamp(started);
        entry.record.duration_sec = info.duration_sec;
        entry.record.device = info.device;
        entry.record.engine = info.engine;
        entry.record.status = HistoryStatus::pending;
        entry.record.has_audio = true;
        entry.persistent = _history_enabled();
        const std::string name = id + std::string(AUDIO_SUFFIX);
        if (entry.persistent && _write_audio(name, wav)) {
            entry.record.audio_file = name;
        } else {
            entry.audio = wav;
        }
        entries_.push_back(std::move(entry));
        if (entries_.back().persistent) {
            _append(entries_.back());
        }
    }
    _notify();
    return id;
}

std::optional<fs::path> HistoryStore::next_recording_file() {
    std::lock_guard lock(mutex_);
    if (!_history_enabled()) {
        return std::nullopt;
    }
    try {
        platform::make_private_directory(recordings_dir());
    } catch (const std::exception& failure) {
        // The take says why when its file cannot be made there.
        log_.error("録音フォルダを作成できません: %s", failure.what());
    }
    return recordings_dir() /
           (_new_id(std::chrono::system_clock::now()) + std::string(AUDIO_SUFFIX));
}

std::string HistoryStore::keep_recorded(const fs::path& file, const TakeInfo& info) {
    std::string id;
    {
        std::lock_guard lock(mutex_);
        const auto length = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(info.duration_sec));
        Entry entry;
        entry.record.id = id = file.stem().string();
        entry.record.started_at = history_line::local_timestamp(info.ended_at - length);
        entry.record.duration_sec = info.duration_sec;
        entry.record.device = info.device;
        entry.record.engine = info.engine;
        entry.record.status = HistoryStatus::pending;
        entry.record.audio_file = file.filename().string();
        entry.record.has_audio = true;
        entry.persistent = true;
        entries_.push_back(std::move(entry));
        _append(entries_.back());
    }
    _notify();
    return id;
}

// The record says "done" on the disk before anything else happens: a kill after the paste must
// never leave a take that a resend would paste a second time. Its recording goes only after that
// (a kill in between leaves a delivered record with its recording, which the next start cleans
// up, never a failed record without its recording).
void HistoryStore::mark_done(const std::string& id, const std::string& text,
                             const std::string& note) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = _find(id);
        if (entry == nullptr) {
            return;
        }
        entry->record.status = HistoryStatus::done;
        if (!_history_enabled() || !entry->persistent) {
            // Without a history nothing of a delivered take stays, on disk or in memory.
            entry->record.text.clear();
            entry->record.error.clear();
            const bool persistent = entry->persistent;
            if (persistent) {
                _rewrite();
            }
            _delete_audio(*entry);
            std::erase_if(entries_, [&](const Entry& e) { return e.record.id == id; });
            if (persistent) {
                _rewrite();
            }
        } else {
            entry->record.text = _scrub_secrets(text);
            entry->record.error = _scrub_secrets(note);
            _rewrite();
            const bool delete_audio = !_keep_audio() && !entry->record.audio_file.empty();
            if (!_keep_audio()) {
                // The file may go on naming it until the next write; the next start sees that
                // it belonged to a delivered take.
                _delete_audio(*entry);
            }
            std::vector<Entry> dropped = _trim();
            if (!dropped.empty() || delete_audio) {
                _rewrite();
            }
            _delete_recordings_of(dropped);
        }
    }
    _notify();
}

void HistoryStore::mark_failed(const std::string& id, const std::string& error,
                               const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = _find(id);
        // A take that was delivered stays delivered, whatever fails after its paste.
        if (entry == nullptr || entry->record.status == HistoryStatus::done) {
            return;
        }
        entry->record.status = HistoryStatus::failed;
        entry->record.error = _scrub_secrets(error);
        entry->record.text = _history_enabled() ? _scrub_secrets(text) : std::string();
        const bool persistent = entry->persistent;
        std::vector<Entry> dropped = _trim();
        if (persistent || !dropped.empty()) {
            _rewrite();
        }
        _delete_recordings_of(dropped);
    }
    _notify();
}

HistoryStore::Audio HistoryStore::begin_resend(const std::string& id) {
    Audio audio;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = _find(id);
        if (entry == nullptr) {
            throw std::runtime_error("再送信する録音が見つかりません");
        }
        if (entry->record.status != HistoryStatus::failed) {
            throw std::runtime_error("この録音は再送信できません");
        }
        if (entry->audio) {
            audio = *entry->audio;
        } else if (!entry->record.audio_file.empty()) {
            audio = _read_audio(entry->record.audio_file);
        } else {
            throw std::runtime_error("この記録には録音が残っていません");
        }
        entry->record.status = HistoryStatus::pending;
        if (entry->persistent) {
            _rewrite();
        }
    }
    _notify();
    return audio;
}

void HistoryStore::remove(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.record.id == id; });
        if (it == entries_.end()) {
            return;
        }
        std::vector<Entry> removed;
        removed.push_back(std::move(*it));
        entries_.erase(it);
        if (removed.front().persistent) {
            _rewrite();
        }
        _delete_recordings_of(removed);
    }
    _notify();
}

void HistoryStore::clear() {
    {
        std::lock_guard lock(mutex_);
        std::vector<Entry> removed = std::move(entries_);
        entries_.clear();
        _rewrite();
        _delete_recordings_of(removed);
        // This program's recordings that no record names (kept by an older run) go too; a file
        // a person put in the folder, a link or a file of another user stays.
        std::error_code error;
        for (fs::directory_iterator it(recordings_dir(), error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            std::error_code ignored;
            if ((is_recording_name(name) || is_recording_temp_name(name)) &&
                platform::is_own_regular_file(it->path())) {
                fs::remove(it->path(), ignored);
            }
        }
    }
    _notify();
}

// ---- reading ----

std::vector<HistoryRecord> HistoryStore::records() const {
    std::lock_guard lock(mutex_);
    std::vector<HistoryRecord> result;
    result.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        result.push_back(entry.record);
    }
    return result;
}

std::optional<HistoryRecord> HistoryStore::record(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = _find(id);
    return entry == nullptr ? std::nullopt : std::optional<HistoryRecord>(entry->record);
}

std::optional<HistoryRecord> HistoryStore::last_failed() const {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        // Takes without a recording are passed over because begin_resend would refuse them.
        if (it->record.status == HistoryStatus::failed && it->record.has_audio) {
            return it->record;
        }
    }
    return std::nullopt;
}

void HistoryStore::set_on_changed(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    on_changed_ = std::move(callback);
}

// The callback is copied under the lock and called outside it. It may then call records() or
// set_on_changed() itself, and the copy stays valid if another thread replaces the original
// meanwhile.
void HistoryStore::_notify() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = on_changed_;
    }
    if (callback) {
        callback();
    }
}

// ---- files ----

// A take's file gets its sizes in the header when the take ends; one that a kill or a crash
// interrupted still says it is empty. The header is made to cover every whole sample on disk, so
// the speech up to the interruption can be sent again.
void HistoryStore::_seal_interrupted_recording(const std::string& name) const {
    const fs::path path = recordings_dir() / name;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size < WAV_HEADER_BYTES || size > MAX_AUDIO_BYTES) {
        return;
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::array<char, WAV_HEADER_BYTES> header{};
    if (!file.read(header.data(), header.size()) || std::string_view(header.data(), 4) != "RIFF" ||
        std::string_view(header.data() + 8, 4) != "WAVE" ||
        std::string_view(header.data() + 36, 4) != "data") {
        return;
    }
    const auto data_size = static_cast<std::uint32_t>((size - WAV_HEADER_BYTES) / 2 * 2);
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            header[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    const auto stored = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[at + i]))
                     << (8 * i);
        }
        return value;
    };
    if (stored(40) == data_size && stored(4) == 36 + data_size) {
        return;
    }
    put32(4, 36 + data_size);
    put32(40, data_size);
    file.seekp(0);
    file.write(header.data(), header.size());
    file.flush();
    if (!file) {
        log_.warning("中断された録音のヘッダーを直せません: %s", name.c_str());
        return;
    }
    log_.info("中断された録音を %.1f 秒分残しました: %s",
              static_cast<double>(data_size) / WAV_BYTES_PER_SECOND, name.c_str());
}

bool HistoryStore::_write_audio(const std::string& name, const Audio& wav) {
    try {
        // Repeated here because load() may have failed to create the folder, or it may have been
        // deleted since.
        platform::make_private_directory(recordings_dir());
        platform::write_private_file_atomically(
            recordings_dir() / name,
            std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
        return true;
    } catch (const std::exception& failure) {
        log_.error("録音を保存できません (この実行中だけ保持します): %s", failure.what());
        // False tells keep() to hold the sound in memory; the take itself is not lost.
        return false;
    }
}

// Read without waiting: only a regular file of this user within the size limit is a recording.
HistoryStore::Audio HistoryStore::_read_audio(const std::string& name) const {
    const fs::path path = recordings_dir() / name;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > MAX_AUDIO_BYTES || !platform::is_own_regular_file(path)) {
        throw std::runtime_error("録音ファイルを読み込めません: " + name);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("録音ファイルを読み込めません: " + name);
    }
    return Audio(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void HistoryStore::_delete_audio(Entry& entry) {
    entry.audio.reset();
    if (!entry.record.audio_file.empty()) {
        const fs::path path = recordings_dir() / entry.record.audio_file;
        std::error_code error;
        if (platform::is_own_regular_file(path)) {
            fs::remove(path, error);
        }
        if (error) {
            log_.warning("録音を削除できません: %s: %s", entry.record.audio_file.c_str(),
                         error.message().c_str());
        }
        entry.record.audio_file.clear();
    }
    entry.record.has_audio = false;
}

void HistoryStore::_delete_recordings_of(std::vector<Entry>& removed) {
    for (Entry& entry : removed) {
        _delete_audio(entry);
    }
}

// Takes the oldest delivered records beyond the record limit out of the history, then the oldest
// failed ones beyond theirs, and returns them; the caller deletes their recordings once the file
// no longer names them. Pending takes are never dropped, nor takes recovered from recordings
// without a record: a lost or unreadable history file must not cost the recordings it named.
// One pass over the records, whatever their number: a history of 100,000 records is trimmed at
// start-up.
std::vector<HistoryStore::Entry> HistoryStore::_trim() {
    const auto max_entries =
        static_cast<std::size_t>(clamp(settings_.value(keys::history_max_entries), 1, 100000));
    const auto max_failed =
        static_cast<std::size_t>(clamp(settings_.value(keys::history_max_failed), 1, 100000));
    std::vector<bool> drop(entries_.size(), false);
    std::size_t kept = entries_.size();
    for (std::size_t i = 0; i < entries_.size() && kept > max_entries; ++i) {
        if (entries_[i].record.status == HistoryStatus::done) {
            drop[i] = true;
            --kept;
        }
    }
    const auto counts_as_failed = [](const Entry& entry) {
        return entry.record.status == HistoryStatus::failed && !entry.recovered;
    };
    auto failed_count =
        static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), counts_as_failed));
    RepeatedWarning dropped_failed;
    for (std::size_t i = 0; i < entries_.size() && failed_count > max_failed; ++i) {
        if (counts_as_failed(entries_[i])) {
            drop[i] = true;
            --failed_count;
            dropped_failed.add(entries_[i].record.id);
        }
    }
    if (dropped_failed.count() == 1) {
        log_.warning("失敗した録音が上限 (%d 件) を超えたため、最も古いものを削除します: %s",
                     static_cast<int>(max_failed), dropped_failed.first());
    } else if (dropped_failed.count() > 1) {
        log_.warning(
            "失敗した録音が上限 (%d 件) を超えたため、古いもの %d 件を削除します (最も古いもの: "
            "%s)",
            static_cast<int>(max_failed), dropped_failed.count(), dropped_failed.first());
    }
    std::vector<Entry> dropped;
    std::size_t next = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (drop[i]) {
            dropped.push_back(std::move(entries_[i]));
        } else {
            if (next != i) {
                entries_[next] = std::move(entries_[i]);
            }
            ++next;
        }
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(next), entries_.end());
    return dropped;
}

// A failure here is logged and never reaches the dictation: the take goes on without it.
void HistoryStore::_append(const Entry& entry) {
    if (file_unusable_) {
        return;
    }
    try {
        platform::append_private_file_durably(history_file(),
                                              history_line::to_line(entry.record, entry.recovered),
                                              platform::AppendAs::line);
    } catch (const std::exception& failure) {
        log_.error("履歴を書き込めません: %s", failure.what());
    }
}

bool HistoryStore::_rewrite() {
    if (file_unusable_) {
        return false;
    }
    std::string text;
    for (const Entry& entry : entries_) {
        if (entry.persistent) {
            text += history_line::to_line(entry.record, entry.recovered);
        }
    }
    try {
        platform::write_private_file_atomically(history_file(), text);
        return true;
    } catch (const std::exception& failure) {
        log_.error("履歴を書き込めません: %s", failure.what());
        return false;
    }
}

}  // namespace mirelo
