#pragma once
// HistoryStore: the outbox and history of dictations.
//
// Why this class exists: a take that passed the length and level filters is kept on disk before
// it is sent, so no failure (no network, a service error, an invalid key, the program ended while
// the service was still answering) loses it. Each take is a WAV file in ~/.velquin/recordings and
// a record in ~/.velquin/history.jsonl (one JSON object a line). A delivered take keeps its text
// and, unless the user asked to keep audio, loses its recording; a failed one keeps both until it
// is resent or deleted. Everything is owner-only and written durably; API keys never reach it.
//
// The limits and switches are read from the settings at every change, so a saved change takes
// effect at the next take. All operations are safe from any thread; the change callback runs on
// the thread that made the change.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "settings/settings_manager.h"

namespace mirelo {

enum class HistoryStatus { pending, failed, done };

// "pending", "failed" or "done".
const char* history_status_name(HistoryStatus status);

struct HistoryRecord {
    std::string id;  // also the recording's file name without ".wav"
    std::string
        started_at;  // local time of the take's start, "2026-12-21T14:15:02+0900" on every system
    double duration_sec = 0.0;
    std::string device;  // the device label
    std::string engine;  // the engine's display name
    HistoryStatus status = HistoryStatus::pending;
    std::string text;        // the cleaned text
    std::string error;       // why the take was not delivered, or why nothing was pasted
    std::string audio_file;  // file name in the recordings folder; empty when none is kept
    bool has_audio = false;  // a recording can be sent again (on disk or, this run, in memory)
};

// What is known of a take when it is kept.
struct TakeInfo {
    double duration_sec = 0.0;
    std::string device;
    std::string engine;
    std::chrono::system_clock::time_point ended_at = std::chrono::system_clock::now();
};

class HistoryStore {
  public:
    using Audio = std::vector<std::uint8_t>;

    static constexpr const char* INTERRUPTED_ERROR = "前回の終了時に処理中でした";
    // A recording larger than this is not read back (a 16 kHz mono take of about 70 minutes).
    static constexpr std::uintmax_t MAX_AUDIO_BYTES = 128ull * 1024 * 1024;

    // `dir` is the settings folder; the recordings live in its "recordings" folder.
    HistoryStore(std::filesystem::path dir, const SettingsSource& settings);
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Reads history.jsonl once at start-up: unreadable lines are skipped with a warning (the whole
    // file is kept beside it first), a file too large is moved aside whole, anything that is not a
    // regular file is left alone and not written this run; records still pending become failed,
    // this program's recordings without a record are taken in as failed ones, and the limits are
    // applied. Never throws and never waits.
    void load();

    // Keeps a take before it is sent and returns its record id. When the recording cannot be
    // written it is held in memory for this run (logged). Never throws.
    std::string keep(const Audio& wav, const TakeInfo& info);
    // Where the next take is written while it is recorded (a new name in the recordings folder),
    // or none when no history is kept (the take then stays in memory).
    std::optional<std::filesystem::path> next_recording_file();
    // Keeps a take whose recording was written to `file` (a name next_recording_file gave) and
    // returns its record id. Never throws.
    std::string keep_recorded(const std::filesystem::path& file, const TakeInfo& info);
    // The take's text was delivered (or nothing was to be pasted: `note` says why).
    void mark_done(const std::string& id, const std::string& text, const std::string& note = {});
    // The take was not delivered; its recording stays for a resend.
    void mark_failed(const std::string& id, const std::string& error, const std::string& text = {});
    // Takes a failed record's recording for a resend and marks the record pending. Throws
    // std::runtime_error with a message for the user when the record cannot be resent.
    Audio begin_resend(const std::string& id);
    // Deletes one record and its recording.
    void remove(const std::string& id);
    // Deletes every record and this program's recordings (its names, regular files of this user).
    void clear();

    // Oldest first.
    std::vector<HistoryRecord> records() const;
    std::optional<HistoryRecord> record(const std::string& id) const;
    // The newest failed record that can be resent.
    std::optional<HistoryRecord> last_failed() const;

    // Called after every change, on the thread that made it.
    void set_on_changed(std::function<void()> callback);

    std::filesystem::path history_file() const { return dir_ / "history.jsonl"; }
    std::filesystem::path recordings_dir() const { return dir_ / "recordings"; }

  private:
    struct Entry {
        HistoryRecord record;
        bool persistent = true;      // written to history.jsonl
        std::optional<Audio> audio;  // held in memory when it is not on disk
        bool recovered = false;      // taken in from a recording that had no record
    };

    bool _history_enabled() const;
    bool _keep_audio() const;
    Entry* _find(const std::string& id);
    const Entry* _find(const std::string& id) const;
    std::string _new_id(std::chrono::system_clock::time_point started) const;
    std::string _scrub_secrets(std::string text) const;
    void _read_file(std::vector<Entry>& entries, bool& rewrite);
    std::string _keep_damaged_file(bool& rewrite);
    void _move_aside(const std::filesystem::path& file);
    void _check_recordings(bool& rewrite);
    void _adopt_orphan_recordings(bool& rewrite);
    void _remove_stale_temporaries() const;
    void _seal_interrupted_recording(const std::string& name) const;
    bool _write_audio(const std::string& name, const Audio& wav);
    Audio _read_audio(const std::string& name) const;
    void _delete_audio(Entry& entry);
    void _delete_recordings_of(std::vector<Entry>& removed);
    std::vector<Entry> _trim();
    void _append(const Entry& entry);
    bool _rewrite();
    void _notify();

    std::filesystem::path dir_;
    const SettingsSource& settings_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
    std::function<void()> on_changed_;
    // history.jsonl could not be read or kept: it is left untouched for this run.
    bool file_unusable_ = false;
    Logger log_{"history"};
};

}  // namespace mirelo
