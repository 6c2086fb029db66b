#include "history/history_store.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/chrono.h>

#include "base/secret_mask.h"
#include "platform/private_files.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view AUDIO_SUFFIX = ".wav";
constexpr std::size_t WAV_HEADER_BYTES = 44;
constexpr double WAV_BYTES_PER_SECOND = 16000.0 * 2.0;
// The history file is read whole; anything larger is not a history this program wrote.
constexpr std::uintmax_t MAX_HISTORY_BYTES = 64ull * 1024 * 1024;

std::optional<HistoryStatus> parse_status(const std::string& name) {
    if (name == "pending") {
        return HistoryStatus::pending;
    }
    if (name == "failed") {
        return HistoryStatus::failed;
    }
    if (name == "done") {
        return HistoryStatus::done;
    }
    return std::nullopt;
}

std::string local_time(std::chrono::system_clock::time_point at, const char* format) {
    return fmt::format(fmt::runtime(format),
                       fmt::localtime(std::chrono::system_clock::to_time_t(at)));
}

// A file name in the recordings folder, and nothing that could reach outside it: the name comes
// from a file a person may have edited.
bool is_plain_audio_name(const std::string& name) {
    return name.size() > AUDIO_SUFFIX.size() && name.ends_with(AUDIO_SUFFIX) &&
           name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The recordings present, by name: one listing of the folder instead of a look-up per record.
std::set<std::string> recordings_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        std::string name = it->path().filename().string();
        if (is_plain_audio_name(name) && it->is_regular_file(type_error)) {
            names.insert(std::move(name));
        }
    }
    return names;
}

std::string text_member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json to_json(const HistoryRecord& record) {
    return json{{"id", record.id},
                {"started_at", record.started_at},
                {"duration_sec", record.duration_sec},
                {"device", record.device},
                {"engine", record.engine},
                {"status", history_status_name(record.status)},
                {"text", record.text},
                {"error", record.error},
                {"audio_file", record.audio_file}};
}

// One record from one line; throws with the reason when the line is not one.
HistoryRecord from_json_line(const std::string& line) {
    const json object = json::parse(line);
    if (!object.is_object()) {
        throw std::runtime_error("not a JSON object");
    }
    HistoryRecord record;
    record.id = text_member(object, "id");
    if (record.id.empty()) {
        throw std::runtime_error("no id");
    }
    const std::optional<HistoryStatus> status = parse_status(text_member(object, "status"));
    if (!status) {
        throw std::runtime_error("unknown status");
    }
    record.status = *status;
    record.started_at = text_member(object, "started_at");
    if (const auto it = object.find("duration_sec"); it != object.end() && it->is_number()) {
        record.duration_sec = std::max(0.0, it->get<double>());
    }
    record.device = text_member(object, "device");
    record.engine = text_member(object, "engine");
    record.text = text_member(object, "text");
    record.error = text_member(object, "error");
    record.audio_file = text_member(object, "audio_file");
    if (!record.audio_file.empty() && !is_plain_audio_name(record.audio_file)) {
        throw std::runtime_error("audio_file is not a recording's name");
    }
    return record;
}

std::string to_line(const HistoryRecord& record) {
    // Texts from the service are not guaranteed to be UTF-8; a bad sequence is replaced rather
    // than losing the record.
    return to_json(record).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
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
    return "failed";
}

HistoryStore::HistoryStore(fs::path dir, const SettingsSource& settings)
    : dir_(std::move(dir)), settings_(settings) {}

bool HistoryStore::_history_enabled() const {
    return settings_.value(keys::history_enabled);
}

bool HistoryStore::_keep_audio() const {
    return settings_.value(keys::keep_audio);
}

HistoryStore::Entry* HistoryStore::_find(const std::string& id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.record.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

const HistoryStore::Entry* HistoryStore::_find(const std::string& id) const {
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
        RepeatedWarning missing;
        std::string first_missing_file;
        const std::set<std::string> recordings = recordings_in(recordings_dir());
        for (Entry& entry : entries_) {
            if (entry.record.status == HistoryStatus::pending) {
                entry.record.status = HistoryStatus::failed;
                entry.record.error = INTERRUPTED_ERROR;
                rewrite = true;
                if (recordings.count(entry.record.audio_file) != 0) {
                    _seal_interrupted_recording(entry.record.audio_file);
                }
            }
            if (!entry.record.audio_file.empty()) {
                if (recordings.count(entry.record.audio_file) == 0) {
                    if (missing.count() == 0) {
                        first_missing_file = entry.record.audio_file;
                    }
                    missing.add(entry.record.id);
                    entry.record.audio_file.clear();
                    rewrite = true;
                }
            }
            entry.record.has_audio = !entry.record.audio_file.empty();
        }
        if (missing.count() == 1) {
            log_.warning("履歴 %s の録音がありません: %s", missing.first(),
                         first_missing_file.c_str());
        } else if (missing.count() > 1) {
            log_.warning("履歴 %d 件の録音がありません (最初は %s: %s)", missing.count(),
                         missing.first(), first_missing_file.c_str());
        }
        _adopt_orphan_recordings(rewrite);
        rewrite = _trim() || rewrite;
        if (rewrite) {
            _rewrite();
        }
        log_.info("履歴: %d 件 (%s)", static_cast<int>(entries_.size()),
                  history_file().string().c_str());
    }
    _notify();
}

void HistoryStore::_read_file(std::vector<Entry>& entries, bool& rewrite) {
    const fs::path file = history_file();
    std::error_code error;
    if (!fs::exists(file, error)) {
        return;
    }
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || !fs::is_regular_file(file, error) || size > MAX_HISTORY_BYTES) {
        log_.error("履歴ファイルを読み込めません: %s", file.string().c_str());
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log_.error("履歴ファイルを読み込めません: %s", file.string().c_str());
        return;
    }
    std::unordered_set<std::string> seen;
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
            HistoryRecord record = from_json_line(line);
            if (!seen.insert(record.id).second) {
                throw std::runtime_error("duplicate id " + record.id);
            }
            entries.push_back(Entry{std::move(record), true, std::nullopt});
        } catch (const std::exception& failure) {
            if (unreadable.count() == 0) {
                first_unreadable = number;
            }
            unreadable.add(failure.what());
            rewrite = true;
        }
    }
    if (unreadable.count() == 1) {
        log_.warning("履歴の %d 行目を読み込めないため飛ばします: %s", first_unreadable,
                     unreadable.first());
    } else if (unreadable.count() > 1) {
        log_.warning("履歴の %d 行を読み込めないため飛ばします (最初は %d 行目: %s)",
                     unreadable.count(), first_unreadable, unreadable.first());
    }
}

// A recording written just before the program ended, before its record was: it is a take that
// never reached the service, so it is kept as a failed one.
void HistoryStore::_adopt_orphan_recordings(bool& rewrite) {
    std::set<std::string> referenced;
    for (const Entry& entry : entries_) {
        referenced.insert(entry.record.audio_file);
    }
    std::vector<fs::path> orphans;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(recordings_dir(), error)) {
        const std::string name = item.path().filename().string();
        std::error_code type_error;
        if (is_plain_audio_name(name) && item.is_regular_file(type_error) &&
            referenced.count(name) == 0) {
            orphans.push_back(item.path());
        }
    }
    std::sort(orphans.begin(), orphans.end());
    std::set<std::string> ids;
    for (const Entry& entry : entries_) {
        ids.insert(entry.record.id);
    }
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
            entry.record.started_at = local_time(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(ended) -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(entry.record.duration_sec)),
                "{:%Y-%m-%dT%H:%M:%S%z}");
        }
        entry.record.status = HistoryStatus::failed;
        entry.record.error = INTERRUPTED_ERROR;
        entry.record.audio_file = path.filename().string();
        entry.record.has_audio = true;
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
    for (const fs::path& folder : {dir_, recordings_dir()}) {
        std::error_code error;
        for (const auto& item : fs::directory_iterator(folder, error)) {
            const std::string name = item.path().filename().string();
            const bool ours = platform::is_private_temp_name(name) &&
                              (folder != dir_ || name.starts_with(".history.jsonl."));
            std::error_code ignored;
            if (ours && item.is_regular_file(ignored)) {
                fs::remove(item.path(), ignored);
            }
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
            !fs::exists(recordings_dir() / (id + std::string(AUDIO_SUFFIX)), error)) {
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
        entry.record.started_at = local_time(started, "{:%Y-%m-%dT%H:%M:%S%z}");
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
        entry.record.started_at = local_time(info.ended_at - length, "{:%Y-%m-%dT%H:%M:%S%z}");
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

void HistoryStore::mark_done(const std::string& id, const std::string& text,
                             const std::string& note) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = _find(id);
        if (entry == nullptr) {
            return;
        }
        if (!_history_enabled() || !entry->persistent) {
            // Without a history nothing of a delivered take stays, on disk or in memory.
            const bool persistent = entry->persistent;
            _delete_audio(*entry);
            std::erase_if(entries_, [&](const Entry& e) { return e.record.id == id; });
            if (persistent) {
                _rewrite();
            }
        } else {
            entry->record.status = HistoryStatus::done;
            entry->record.text = _scrub_secrets(text);
            entry->record.error = _scrub_secrets(note);
            if (!_keep_audio()) {
                _delete_audio(*entry);
            }
            _trim();
            _rewrite();
        }
    }
    _notify();
}

void HistoryStore::mark_failed(const std::string& id, const std::string& error,
                               const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = _find(id);
        if (entry == nullptr) {
            return;
        }
        entry->record.status = HistoryStatus::failed;
        entry->record.error = _scrub_secrets(error);
        entry->record.text = _history_enabled() ? _scrub_secrets(text) : std::string();
        const bool persistent = entry->persistent;
        _trim();
        if (persistent) {
            _rewrite();
        }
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
            const fs::path path = recordings_dir() / entry->record.audio_file;
            std::error_code error;
            const std::uintmax_t size = fs::file_size(path, error);
            std::ifstream in(path, std::ios::binary);
            if (error || !in || size > MAX_AUDIO_BYTES) {
                throw std::runtime_error("録音ファイルを読み込めません: " +
                                         entry->record.audio_file);
            }
            audio.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        Entry* entry = _find(id);
        if (entry == nullptr) {
            return;
        }
        const bool persistent = entry->persistent;
        _delete_audio(*entry);
        std::erase_if(entries_, [&](const Entry& e) { return e.record.id == id; });
        if (persistent) {
            _rewrite();
        }
    }
    _notify();
}

void HistoryStore::clear() {
    {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            _delete_audio(entry);
        }
        entries_.clear();
        // Recordings that no record names (kept by an older run) go too.
        std::error_code error;
        for (const auto& item : fs::directory_iterator(recordings_dir(), error)) {
            std::error_code ignored;
            if (item.is_regular_file(ignored)) {
                fs::remove(item.path(), ignored);
            }
        }
        _rewrite();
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
        platform::make_private_directory(recordings_dir());
        platform::write_private_file_atomically(
            recordings_dir() / name,
            std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
        return true;
    } catch (const std::exception& failure) {
        log_.error("録音を保存できません (この実行中だけ保持します): %s", failure.what());
        return false;
    }
}

void HistoryStore::_delete_audio(Entry& entry) {
    entry.audio.reset();
    if (!entry.record.audio_file.empty()) {
        std::error_code error;
        fs::remove(recordings_dir() / entry.record.audio_file, error);
        if (error) {
            log_.warning("録音を削除できません: %s: %s", entry.record.audio_file.c_str(),
                         error.message().c_str());
        }
        entry.record.audio_file.clear();
    }
    entry.record.has_audio = false;
}

// Drops the oldest delivered records beyond the record limit, then the oldest failed ones beyond
// theirs. Pending takes are never dropped. True when anything was dropped. One pass over the
// records, whatever their number: a history of 100,000 records is trimmed at start-up.
bool HistoryStore::_trim() {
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
    auto failed_count = static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(),
        [](const Entry& entry) { return entry.record.status == HistoryStatus::failed; }));
    RepeatedWarning dropped_failed;
    for (std::size_t i = 0; i < entries_.size() && failed_count > max_failed; ++i) {
        if (entries_[i].record.status == HistoryStatus::failed) {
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
    std::size_t next = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (drop[i]) {
            _delete_audio(entries_[i]);
        } else {
            if (next != i) {
                entries_[next] = std::move(entries_[i]);
            }
            ++next;
        }
    }
    const bool dropped = next < entries_.size();
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(next), entries_.end());
    return dropped;
}

void HistoryStore::_append(const Entry& entry) {
    try {
        platform::append_private_file_durably(history_file(), to_line(entry.record));
    } catch (const std::exception& failure) {
        log_.error("履歴を書き込めません: %s", failure.what());
    }
}

void HistoryStore::_rewrite() {
    std::string text;
    for (const Entry& entry : entries_) {
        if (entry.persistent) {
            text += to_line(entry.record);
        }
    }
    try {
        platform::write_private_file_atomically(history_file(), text);
    } catch (const std::exception& failure) {
        log_.error("履歴を書き込めません: %s", failure.what());
    }
}

}  // namespace mirelo
