// The outbox and history over real files in a private folder: what is kept before a request, what
// a delivery or a failure leaves, start-up after a crash, the limits, privacy and permissions.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/history_store.h"
#include "history_test_support.h"
#include "support/fake_settings.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::as_text;
using ::testing::ElementsAre;
using testing::FakeSettings;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::read_bytes;
using testing::read_lines;
using testing::sample_wav;
using testing::TempFolder;

// The order of the records is kept, so a comparison with ElementsAre checks the store's order as
// well as which takes are left.
std::vector<std::string> ids_of(const std::vector<HistoryRecord>& records) {
    std::vector<std::string> ids;
    for (const HistoryRecord& record : records) {
        ids.push_back(record.id);
    }
    return ids;
}

std::vector<std::string> statuses_of(const std::vector<HistoryRecord>& records) {
    std::vector<std::string> statuses;
    for (const HistoryRecord& record : records) {
        statuses.push_back(history_status_name(record.status));
    }
    return statuses;
}

// Every test works on real files in its own folder. Settings are put before open() where loading
// depends on them, and a second open() over the same folder plays the next start of the program.
class HistoryStoreTest : public ::testing::Test {
  protected:
    // The new store is constructed while the old one still exists; the assignment then destroys
    // the old one before load() runs. A reference from an earlier open() is dangling after this
    // call, so a test that opens twice has to go on with the new reference.
    HistoryStore& open() {
        store_ = std::make_unique<HistoryStore>(folder_.path(), settings_);
        store_->load();
        return *store_;
    }
    // ended_at is left as TakeInfo sets it. Tests that depend on the order of takes or on an exact
    // time set it themselves.
    TakeInfo take(double seconds = 2.0) {
        TakeInfo info;
        info.duration_sec = seconds;
        info.device = "RigMic";
        info.engine = "Cloud (Groq whisper-large-v3)";
        return info;
    }
    // Every entry of the folder is listed, whatever its extension, so a leftover temporary or a
    // foreign file shows up in a comparison too. The sort is needed because directory iteration
    // has no defined order. The iterator throws if the folder does not exist.
    std::vector<std::string> wav_files() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder_.path() / "recordings")) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The store chooses the rest of the name after the prefix, so copies are found by the prefix
    // alone.
    std::vector<fs::path> broken_copies() const {
        std::vector<fs::path> copies;
        for (const auto& item : fs::directory_iterator(folder_.path())) {
            if (item.path().filename().string().starts_with("history.jsonl.broken-")) {
                copies.push_back(item.path());
            }
        }
        std::sort(copies.begin(), copies.end());
        return copies;
    }
    // The file is read again on each call, so this shows what is on the disk at that moment and
    // not what the store holds in memory. A missing line or one that is not JSON throws and fails
    // the test.
    nlohmann::json line(std::size_t index) const {
        return nlohmann::json::parse(read_lines(folder_.path() / "history.jsonl").at(index));
    }

    // Members are destroyed in reverse order, so store_ stands last: it goes first, while the
    // folder and the settings it was built from still exist.
    TempFolder folder_;
    FakeSettings settings_;
    std::unique_ptr<HistoryStore> store_;
};

TEST_F(HistoryStoreTest, KeepsTheTakeOwnerOnlyBeforeItIsSent) {
    HistoryStore& store = open();
    const auto wav = sample_wav(16000);
    const std::string id = store.keep(wav, take(1.5));

    const HistoryRecord record = *store.record(id);
    EXPECT_EQ(record.status, HistoryStatus::pending);
    EXPECT_EQ(record.audio_file, id + ".wav");
    // An id is a date, a time and a number within that second, such as 20261221-101010-1. The same
    // id names the recording, which lets a file without a record be matched to a take later.
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9]{8}-[0-9]{6}-1"));
    EXPECT_EQ(read_bytes(folder_.path() / "recordings" / record.audio_file), as_text(wav));

    // The line is read while the take is still pending: keep() must have written both the
    // recording and the record by the time it returns, since the request comes after it.
    const auto written = line(0);
    EXPECT_EQ(written["id"], id);
    EXPECT_EQ(written["status"], "pending");
    EXPECT_EQ(written["duration_sec"], 1.5);
    EXPECT_EQ(written["device"], "RigMic");
    EXPECT_EQ(written["engine"], "Cloud (Groq whisper-large-v3)");
    EXPECT_EQ(written["audio_file"], id + ".wav");
    EXPECT_THAT(written["started_at"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{4}"));

    EXPECT_EQ(testing::mode_of(folder_.path() / "recordings"), 0700u);
    EXPECT_EQ(testing::mode_of(folder_.path() / "recordings" / record.audio_file), 0600u);
    EXPECT_EQ(testing::mode_of(folder_.path() / "history.jsonl"), 0600u);

    // A second take in the same second gets the next number.
    TakeInfo same_second = take(1.5);
    // Both takes get the same end and the same length, so the time part of their ids cannot tell
    // them apart. The third record counted below is the take kept at the top.
    same_second.ended_at = std::chrono::system_clock::now();
    const std::string first = store.keep(wav, same_second);
    const std::string second = store.keep(wav, same_second);
    EXPECT_NE(first, second);
    EXPECT_EQ(store.records().size(), 3u);
}

TEST_F(HistoryStoreTest, AFolderThatWasOpenToOthersIsMadeOwnerOnly) {
    fs::create_directories(folder_.path() / "recordings");
    // The folder exists with mode 0777 before the start, so passing 0700 when creating it would
    // not be enough; the mode of an existing folder has to be changed.
    fs::permissions(folder_.path() / "recordings", fs::perms::all);
    open();
    EXPECT_EQ(testing::mode_of(folder_.path() / "recordings"), 0700u);
}

struct DeliveryCase {
    const char* name;
    bool keep_audio;
    bool audio_stays;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages; without it the struct would be shown as raw bytes.
void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << c.name;
}
class DeliveryTest : public HistoryStoreTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, ADeliveredTakeKeepsItsTextAndItsAudioOnlyWhenAsked) {
    settings_.put("keep_audio", GetParam().keep_audio);
    HistoryStore& store = open();
    const std::string id = store.keep(sample_wav(800), take());
    store.mark_done(id, "今日は晴れ。");

    const HistoryRecord record = *store.record(id);
    EXPECT_EQ(record.status, HistoryStatus::done);
    EXPECT_EQ(record.text, "今日は晴れ。");
    EXPECT_EQ(line(0)["status"], "done");
    EXPECT_EQ(line(0)["text"], "今日は晴れ。");
    // Settling a take must replace its pending line, not leave a second line with the same id
    // behind. A repeated id counts as damage at the next start.
    EXPECT_EQ(read_lines(folder_.path() / "history.jsonl").size(), 1u);
    // The folder and the record are checked separately, because has_audio must agree with what is
    // really on the disk: a record that claims a deleted file would offer a resend that cannot
    // work.
    EXPECT_EQ(wav_files().size(), GetParam().audio_stays ? 1u : 0u);
    EXPECT_EQ(record.has_audio, GetParam().audio_stays);
}

INSTANTIATE_TEST_SUITE_P(History, DeliveryTest,
                         ::testing::Values(DeliveryCase{"audio_deleted_by_default", false, false},
                                           DeliveryCase{"keep_audio_keeps_it", true, true}));

TEST_F(HistoryStoreTest, AFailedTakeKeepsItsAudioAndErrorUntilResent) {
    HistoryStore& store = open();
    const auto wav = sample_wav(1600);
    const std::string id = store.keep(wav, take());
    store.mark_failed(id, "Error code: 503 - busy");

    EXPECT_EQ(line(0)["status"], "failed");
    EXPECT_EQ(line(0)["error"], "Error code: 503 - busy");
    // The assertion stops the test before the next line dereferences an empty result.
    ASSERT_TRUE(store.last_failed());
    EXPECT_EQ(store.last_failed()->id, id);

    // begin_resend() hands out the recording and sets the record back to pending in one step. That
    // state is what blocks a second send: last_failed() passes the take over and another
    // begin_resend() throws.
    EXPECT_EQ(as_text(store.begin_resend(id)), as_text(wav));
    EXPECT_EQ(store.record(id)->status, HistoryStatus::pending);
    EXPECT_FALSE(store.last_failed()) << "a take on its way is not offered twice";
    EXPECT_THROW(store.begin_resend(id), std::runtime_error);

    store.mark_done(id, "届きました");
    // keep_audio is not set here, so delivery after a resend deletes the recording just as a first
    // delivery does.
    EXPECT_TRUE(wav_files().empty());
    // An id the store does not know throws as well; it does not return empty audio.
    EXPECT_THROW(store.begin_resend("20200101-000000-1"), std::runtime_error);
}

TEST_F(HistoryStoreTest, AtStartATakeStillPendingIsFailedAndCanBeResent) {
    std::string id;
    const auto wav = sample_wav(3200);
    {
        HistoryStore& first_run = open();
        id = first_run.keep(wav, take());
        store_.reset();  // the program ended while the service was answering
    }
    // Nothing settled the take before the first store went away, so its line still says pending.
    // Loading must turn it into a failure with a fixed message and save that, because a pending
    // take could not be resent.
    HistoryStore& store = open();
    const HistoryRecord record = *store.record(id);
    EXPECT_EQ(record.status, HistoryStatus::failed);
    EXPECT_EQ(record.error, "前回の終了時に処理中でした");
    EXPECT_EQ(line(0)["status"], "failed");
    EXPECT_EQ(as_text(store.begin_resend(id)), as_text(wav));
}

TEST_F(HistoryStoreTest, ARecordingWithoutItsRecordIsTakenInAsFailed) {
    fs::create_directories(folder_.path() / "recordings");
    const auto wav = sample_wav(32000);
    // The name has the form of an id, so the start can build a record from the file alone. The
    // length comes from the audio: 32000 samples at 16000 a second make 2.0 seconds.
    testing::write_bytes(folder_.path() / "recordings" / "20261221-101010-1.wav", as_text(wav));
    // A name with a leading dot and the ending .tmp is a write that was not finished. It must be
    // deleted at the start and not taken in as a recording.
    testing::write_bytes(folder_.path() / "recordings" / ".20261221-101010-2.wav.a1b2c3.tmp",
                         "half");

    HistoryStore& store = open();
    ASSERT_EQ(store.records().size(), 1u);
    const HistoryRecord record = store.records()[0];
    EXPECT_EQ(record.id, "20261221-101010-1");
    EXPECT_EQ(record.status, HistoryStatus::failed);
    EXPECT_DOUBLE_EQ(record.duration_sec, 2.0);
    EXPECT_EQ(as_text(store.begin_resend(record.id)), as_text(wav));
    EXPECT_THAT(wav_files(), ElementsAre("20261221-101010-1.wav")) << "a stale temporary is gone";
}

// A take's file written while it was recorded and cut off by a kill still has the header of an
// empty file, with or without its record (the kill came before or after the release had kept it).
TEST_F(HistoryStoreTest, AnInterruptedTakesFileIsTakenInWithAllItsSamplesAsAFailedTake) {
    for (const bool with_record : {false, true}) {
        SCOPED_TRACE(with_record ? "kept before the kill" : "still recording at the kill");
        // Both rounds share one fixture, so the folder is emptied first; otherwise the second
        // round would find the first round's recording and count two records.
        fs::remove_all(folder_.path());
        fs::create_directories(folder_.path());
        fs::path file;
        {
            HistoryStore& first_run = open();
            // The store only names the file here; the test writes it later, in the way a recorder
            // cut off by a kill would have left it. The result is optional and is empty when
            // history is off.
            file = *first_run.next_recording_file();
            EXPECT_EQ(file.parent_path(), first_run.recordings_dir());
            if (with_record) {
                first_run.keep_recorded(file, take(1.0));
            }
            store_.reset();
        }
        const auto whole = sample_wav(16000);
        // The cut leaves 44 header bytes, 12000 samples of two bytes and one odd byte, 24045 bytes
        // in all. The odd byte is half a sample and must not be counted.
        std::string cut = as_text(whole).substr(0, 44 + 2 * 12000 + 1);  // a sample half written
        // Bytes 4 to 7 of a WAV header hold the RIFF size and bytes 40 to 43 the size of the data.
        // Both are zero until a recording is finished, so a reader that trusts them would find no
        // samples.
        std::memset(cut.data() + 4, 0, 4);
        std::memset(cut.data() + 40, 0, 4);
        testing::write_bytes(file, cut);

        HistoryStore& store = open();
        ASSERT_EQ(store.records().size(), 1u);
        const HistoryRecord record = store.records()[0];
        EXPECT_EQ(record.id, file.stem().string());
        EXPECT_EQ(record.status, HistoryStatus::failed);
        EXPECT_EQ(record.error, "前回の終了時に処理中でした");
        const auto resent = store.begin_resend(record.id);
        const std::size_t samples = (resent.size() - 44) / 2;
        EXPECT_EQ(samples, 12000u);
        // Comparing with the header of a fresh 12000-sample file checks both size fields at once.
        // The next check then compares the samples themselves, since a right header says nothing
        // about them.
        EXPECT_EQ(as_text(resent).substr(0, 44), as_text(sample_wav(12000)).substr(0, 44))
            << "the header covers the samples that reached the disk";
        EXPECT_EQ(as_text(resent).substr(44, 2 * 12000), as_text(whole).substr(44, 2 * 12000));
    }
}

TEST_F(HistoryStoreTest, WithoutHistoryNoTakeIsWrittenWhileItIsRecorded) {
    settings_.put("history_enabled", false);
    EXPECT_FALSE(open().next_recording_file());
}

// Lines a crash, a bug or a person may leave; each is skipped and the others survive.
struct CorruptLineCase {
    const char* name;
    std::string line;
};
void PrintTo(const CorruptLineCase& c, std::ostream* out) {
    *out << c.name;
}
class CorruptLineTest : public HistoryStoreTest,
                        public ::testing::WithParamInterface<CorruptLineCase> {};

TEST_P(CorruptLineTest, AnUnreadableLineIsSkippedWithAWarning) {
    const std::string good_before =
        R"({"id":"20261220-090000-1","status":"done","text":"前の行","audio_file":""})";
    const std::string good_after =
        R"({"id":"20261220-090500-1","status":"done","text":"後の行","audio_file":""})";
    testing::write_bytes(folder_.path() / "history.jsonl",
                         good_before + "\n" + GetParam().line + "\n" + good_after + "\n");
    // A file outside the recordings folder that a crafted record names.
    testing::write_bytes(folder_.path() / "precious.wav", "keep me");

    // The capture has to exist before open(), because the warning is logged while the history
    // loads.
    LogCapture log;
    HistoryStore& store = open();
    // In the row with a repeated id the first record wins: the good line with that id stays, and
    // the later one that says failed is dropped.
    EXPECT_THAT(ids_of(store.records()), ElementsAre("20261220-090000-1", "20261220-090500-1"));
    EXPECT_TRUE(log.contains("履歴の 2 行目を読み込めないため飛ばします: "));
    EXPECT_EQ(read_lines(folder_.path() / "history.jsonl").size(), 2u)
        << "the file is rewritten without the line";
    // Rewriting the history loses the skipped line for good, so the copy must hold the original
    // byte for byte. It contains the same private text and therefore needs the same mode, 0600.
    const std::vector<fs::path> copies = broken_copies();
    ASSERT_EQ(copies.size(), 1u) << "the whole file is kept before it is rewritten";
    EXPECT_EQ(read_bytes(copies[0]),
              good_before + "\n" + GetParam().line + "\n" + good_after + "\n");
    EXPECT_EQ(testing::mode_of(copies[0]), 0600u);
    // Clearing deletes recordings, which is where a record naming ../precious.wav could reach out
    // of the folder. The file next to the history must still be there afterwards.
    store.clear();
    EXPECT_EQ(read_bytes(folder_.path() / "precious.wav"), "keep me");
}

// The rows range from text that is no JSON to objects that parse but cannot be accepted: no id, an
// unknown status, a path that leaves the folder, or an id already taken.
INSTANTIATE_TEST_SUITE_P(
    History, CorruptLineTest,
    ::testing::Values(
        CorruptLineCase{"not_json", "{\"id\":\"20261220-0"},
        CorruptLineCase{"not_an_object", "[1, 2, 3]"},
        CorruptLineCase{"no_id", R"({"status":"done"})"},
        CorruptLineCase{"unknown_status", R"({"id":"x","status":"lost"})"},
        CorruptLineCase{"audio_outside_the_folder",
                        R"({"id":"x","status":"failed","audio_file":"../precious.wav"})"},
        CorruptLineCase{"duplicate_id", R"({"id":"20261220-090000-1","status":"failed"})"},
        CorruptLineCase{"invalid_utf8", "{\"id\":\"x\xff\",\"status\":\"done\"}"}));

TEST_F(HistoryStoreTest, TrimmingKeepsTheNewestAndEveryFailedTake) {
    settings_.put("history_max_entries", 4);
    HistoryStore& store = open();
    std::vector<std::string> ids;
    // With a limit of 4, the fifth, sixth and seventh takes each push out the oldest delivered
    // one: indexes 0, 2 and 3. The failed takes 1 and 4 are passed over though they are older than
    // 3, which leaves 1, 4, 5 and 6.
    const char* outcomes[] = {"done", "failed", "done", "done", "failed", "done", "done"};
    for (const char* outcome : outcomes) {
        TakeInfo info = take();
        // The ends lie one second apart, so the takes get distinct times in the order in which
        // they are kept.
        info.ended_at =
            std::chrono::system_clock::now() + std::chrono::seconds(static_cast<long>(ids.size()));
        const std::string id = store.keep(sample_wav(100), info);
        ids.push_back(id);
        if (std::string(outcome) == "done") {
            store.mark_done(id, "text " + std::to_string(ids.size()));
        } else {
            store.mark_failed(id, "Error code: 500");
        }
    }
    EXPECT_THAT(ids_of(store.records()), ElementsAre(ids[1], ids[4], ids[5], ids[6]));
    EXPECT_THAT(statuses_of(store.records()), ElementsAre("failed", "failed", "done", "done"));
    EXPECT_EQ(read_lines(folder_.path() / "history.jsonl").size(), 4u);
    // Audio of delivered takes is not kept here, so two files remain for four records.
    EXPECT_EQ(wav_files().size(), 2u) << "the failed takes' recordings";
}

TEST_F(HistoryStoreTest, FailedTakesBeyondTheirLimitDropTheOldestWithAWarning) {
    settings_.put("history_max_failed", 2);
    LogCapture log;
    HistoryStore& store = open();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        TakeInfo info = take();
        info.ended_at = std::chrono::system_clock::now() + std::chrono::seconds(i);
        // The second argument varies the samples, so the three recordings differ in content.
        ids.push_back(store.keep(sample_wav(100, i), info));
        store.mark_failed(ids.back(), "Error code: 503");
    }
    // Failed takes are spared by the limit on all entries, so a limit of their own has to bound
    // them. The third failure exceeds 2 and the first take goes, together with its recording.
    EXPECT_THAT(ids_of(store.records()), ElementsAre(ids[1], ids[2]));
    EXPECT_EQ(wav_files().size(), 2u);
    EXPECT_TRUE(log.contains("失敗した録音が上限 (2 件) を超えたため、最も古いものを削除します: " +
                             ids[0]));
}

// A history an older version or a raised limit let grow, whose recordings are gone: the start
// trims it to the limits and says each kind of fault once, however many records share it.
TEST_F(HistoryStoreTest, AStartWithTensOfThousandsOfRecordsWarnsOnceForEachKindOfFault) {
    constexpr int RECORDS = 30000;
    constexpr int UNREADABLE = 40;
    constexpr int ORPHANS = 3;
    // The index is n % 3, so record 1 is failed, 2 pending and 3 done. Pending counts as failed
    // after the start, which makes 20000 failed takes out of 30000, with record 1 the oldest.
    const char* statuses[] = {"done", "failed", "pending"};
    std::string history;
    for (int n = 1; n <= RECORDS; ++n) {
        const std::string id = "20261220-090000-" + std::to_string(n);
        history += R"({"id":")" + id + R"(","status":")" + statuses[n % 3] +
                   R"(","text":"文","audio_file":")" + id + ".wav\"}\n";
        if (n % (RECORDS / UNREADABLE) == 0) {
            history += "{\"id\": broken\n";
        }
    }
    // None of the recordings named by the 30000 records is created, so each of those records has
    // lost its audio. The three files written below belong to no record.
    testing::write_bytes(folder_.path() / "history.jsonl", history);
    fs::create_directories(folder_.path() / "recordings");
    for (int n = 1; n <= ORPHANS; ++n) {
        testing::write_bytes(
            folder_.path() / "recordings" / ("20261221-101010-" + std::to_string(n) + ".wav"),
            as_text(sample_wav(100)));
    }

    LogCapture log("history");
    HistoryStore& store = open();

    const std::vector<HistoryRecord> records = store.records();
    // 20 is the limit for failed takes when the setting is not changed. The three recordings taken
    // in come on top of it: they are not counted against the limit at the start that finds them.
    ASSERT_EQ(records.size(), 20u + ORPHANS)
        << "only failed takes are left, up to their limit, and the recordings taken in";
    EXPECT_EQ(records.back().id, "20261221-101010-3");
    EXPECT_EQ(read_lines(folder_.path() / "history.jsonl").size(), 20u + ORPHANS);
    // All warnings are collected, and ElementsAre then demands exactly four in this order. One
    // warning for each record would fail the test.
    const auto warnings = [&] {
        std::vector<std::string> lines;
        for (const testing::LogLine& line : log.records()) {
            if (line.level == spdlog::level::warn) {
                lines.push_back(line.message);
            }
        }
        return lines;
    }();
    EXPECT_THAT(
        warnings,
        ElementsAre(
            ::testing::StartsWith("履歴の 40 行を読み込めないため飛ばします (最初は " +
                                  std::to_string(RECORDS / UNREADABLE + 1) +
                                  " 行目: [json.exception.parse_error.101] parse error"),
            "履歴 30000 件の録音がありません (最初は 20261220-090000-1: 20261220-090000-1.wav)",
            "記録のない録音 3 件を失敗として履歴に加えます (最初は 20261221-101010-1.wav)",
            HasSubstr("を超えたため、古いもの ")));
    // Of the 20000 failed takes 20 stay, so the message must give 19980. When a single take is
    // dropped the wording is different, as the test of the failed limit shows.
    EXPECT_EQ(warnings.back(), "失敗した録音が上限 (20 件) を超えたため、古いもの " +
                                   std::to_string(RECORDS * 2 / 3 - 20) +
                                   " 件を削除します (最も古いもの: 20261220-090000-1)");
}

TEST_F(HistoryStoreTest, WithoutHistoryNothingIsWrittenAndAFailedTakeIsResentFromMemory) {
    settings_.put("history_enabled", false);
    HistoryStore& store = open();
    const auto wav = sample_wav(1000);
    const std::string failed = store.keep(wav, take());
    // A failure may carry the part of the text that was already recognised. With history off that
    // text must not be kept, even in memory, so the record's text is empty below.
    store.mark_failed(failed, "Error code: 503", "途中の文");
    const std::string delivered = store.keep(wav, take());
    store.mark_done(delivered, "秘密の文");

    EXPECT_FALSE(fs::exists(folder_.path() / "history.jsonl"));
    EXPECT_TRUE(wav_files().empty());
    // A failed take has to stay in memory with its audio, or it could not be resent; a delivered
    // one has no further use and disappears at once. After its resend is delivered the failed take
    // goes the same way.
    EXPECT_THAT(ids_of(store.records()), ElementsAre(failed)) << "nothing of a delivered take";
    EXPECT_EQ(store.record(failed)->text, "");
    EXPECT_EQ(as_text(store.begin_resend(failed)), as_text(wav));
    store.mark_done(failed, "届いた文");
    EXPECT_TRUE(store.records().empty());
}

TEST_F(HistoryStoreTest, ClearingDeletesEveryRecordAndRecording) {
    settings_.put("keep_audio", true);
    HistoryStore& store = open();
    store.mark_done(store.keep(sample_wav(10), take()), "一");
    store.mark_failed(store.keep(sample_wav(10), take()), "Error code: 500");
    // The file is written after open(), so no record names it. Clearing must look through the
    // folder and not just follow the records it knows.
    testing::write_bytes(folder_.path() / "recordings" / "20200101-000000-1.wav", "old");
    int changes = 0;
    // The callback is set after the takes are settled, so the count covers clear() alone: one
    // notification for the whole operation, however many records go.
    store.set_on_changed([&] { ++changes; });

    store.clear();
    EXPECT_TRUE(store.records().empty());
    EXPECT_TRUE(wav_files().empty());
    EXPECT_TRUE(read_lines(folder_.path() / "history.jsonl").empty());
    EXPECT_EQ(changes, 1);
}

TEST_F(HistoryStoreTest, DeletingOneRecordTakesItsRecordingWithIt) {
    HistoryStore& store = open();
    const std::string first = store.keep(sample_wav(10), take());
    store.mark_failed(first, "Error code: 500");
    const std::string second = store.keep(sample_wav(10, 2), take());
    store.mark_failed(second, "Error code: 500");
    // Both takes failed, so both have a recording; removing one must leave the other's record,
    // file and line untouched.
    store.remove(first);
    EXPECT_THAT(ids_of(store.records()), ElementsAre(second));
    EXPECT_THAT(wav_files(), ElementsAre(second + ".wav"));
    EXPECT_EQ(read_lines(folder_.path() / "history.jsonl").size(), 1u);
}

TEST_F(HistoryStoreTest, NoApiKeyReachesTheHistory) {
    settings_.put("groq_api_key", "gsk_secret_key_123456");
    HistoryStore& store = open();
    const std::string id = store.keep(sample_wav(10), take());
    // An error text from the service can quote the key that was sent. The key from the settings
    // must be replaced by *** before the text is stored, both in the file and in memory, while the
    // rest of the message stays readable.
    store.mark_failed(id, "Error code: 401 - Invalid API Key gsk_secret_key_123456 provided");
    const std::string history = read_bytes(folder_.path() / "history.jsonl");
    EXPECT_THAT(history, ::testing::Not(HasSubstr("gsk_secret_key_123456")));
    EXPECT_EQ(store.record(id)->error, "Error code: 401 - Invalid API Key *** provided");
}

// ---- a lost, damaged, oversized or strange history file ----

// Row: a missing or unreadable history with kept recordings deletes none of them at start.
struct LostHistoryCase {
    const char* name;
    const char* history;  // nullptr: no file
};
void PrintTo(const LostHistoryCase& c, std::ostream* out) {
    *out << c.name;
}
class LostHistoryTest : public HistoryStoreTest,
                        public ::testing::WithParamInterface<LostHistoryCase> {};

// The limit of 20 is below the 30 recordings on purpose. Applying it to recordings that were taken
// in would delete ten that the user had asked to keep.
TEST_P(LostHistoryTest, KeptRecordingsThatComeBackAreNeverDeletedForALimit) {
    settings_.put("keep_audio", true);
    settings_.put("history_max_failed", 20);
    fs::create_directories(folder_.path() / "recordings");
    // 10 + n runs from 11 to 40, so the names are valid ids with distinct seconds, from 101011 to
    // 101040.
    for (int n = 1; n <= 30; ++n) {
        testing::write_bytes(
            folder_.path() / "recordings" / ("20261221-1010" + std::to_string(10 + n) + "-1.wav"),
            as_text(sample_wav(100, n)));
    }
    if (GetParam().history != nullptr) {
        testing::write_bytes(folder_.path() / "history.jsonl", GetParam().history);
    }
    EXPECT_EQ(open().records().size(), 30u);
    EXPECT_EQ(wav_files().size(), 30u);
    // Nor at the next start, nor when the next take fails.
    HistoryStore& again = open();
    EXPECT_EQ(again.records().size(), 30u);
    again.mark_failed(again.keep(sample_wav(10), take()), "Error code: 503");
    EXPECT_EQ(wav_files().size(), 31u);
}

INSTANTIATE_TEST_SUITE_P(History, LostHistoryTest,
                         ::testing::Values(LostHistoryCase{"missing", nullptr},
                                           LostHistoryCase{"unreadable",
                                                           "\x01\x02garbage\n{{{\n"}));

TEST_F(HistoryStoreTest, AFileTooLargeToReadIsMovedAsideWholeAndANewHistoryBegins) {
    const fs::path file = folder_.path() / "history.jsonl";
    const std::string first =
        R"({"id":"20261220-090000-1","status":"done","text":"残す","audio_file":""})"
        "\n";
    testing::write_bytes(file, first);
    // The file becomes one byte larger than 64 MiB. The added part reads as zero bytes and takes
    // up hardly any disk space.
    fs::resize_file(file, 64ull * 1024 * 1024 + 1);  // sparse: the size is what counts
    LogCapture log;
    HistoryStore& store = open();
    EXPECT_TRUE(store.records().empty());
    const std::vector<fs::path> copies = broken_copies();
    ASSERT_EQ(copies.size(), 1u);
    // The full size and the first line together show that the file was moved as it was, neither
    // cut nor rewritten.
    EXPECT_EQ(fs::file_size(copies[0]), 64ull * 1024 * 1024 + 1);
    EXPECT_EQ(read_bytes(copies[0]).substr(0, first.size()), first);
    EXPECT_EQ(testing::mode_of(copies[0]), 0600u);
    EXPECT_TRUE(log.contains(copies[0].string()));

    // The old path must be usable again at once: the next take starts a new file with one line and
    // does not touch the copy.
    store.mark_done(store.keep(sample_wav(10), take()), "新しい");
    EXPECT_EQ(read_lines(file).size(), 1u);
    EXPECT_EQ(fs::file_size(copies[0]), 64ull * 1024 * 1024 + 1) << "the copy is left alone";
}

TEST_F(HistoryStoreTest, AnAppendNeverJoinsARecordToALastLineWithoutItsLineBreak) {
    // A person's edit, or a line cut short: the last line has no line break.
    testing::write_bytes(
        folder_.path() / "history.jsonl",
        R"({"id":"20261220-090000-1","status":"done","text":"前","audio_file":""})");
    // Appending straight after the last byte would put two objects on one line. That line would
    // not parse, and the next start would lose both the old record and the new take, so the line
    // break has to come first.
    const std::string id = open().keep(sample_wav(10), take());  // and then the program is killed
    HistoryStore& again = open();
    EXPECT_THAT(ids_of(again.records()), ElementsAre("20261220-090000-1", id));
    EXPECT_TRUE(broken_copies().empty()) << "no line was damaged";
}

// Row: a FIFO or any other non-regular file at history.jsonl never holds up a take.
struct StrangeFileCase {
    const char* name;
    void (*make)(const fs::path&);
};
void PrintTo(const StrangeFileCase& c, std::ostream* out) {
    *out << c.name;
}
class StrangeHistoryFileTest : public HistoryStoreTest,
                               public ::testing::WithParamInterface<StrangeFileCase> {};

TEST_P(StrangeHistoryFileTest, ATakeIsKeptAndSettledWithoutWaitingAndTheFileIsLeftAlone) {
    const fs::path file = folder_.path() / "history.jsonl";
    GetParam().make(file);
    // In this style GoogleTest runs the test binary again for the child and does not simply go on
    // in a forked copy, which would be unreliable if the process already had threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Opening a FIFO can block for as long as nobody holds the other end, and a blocked call could
    // not be ended from within the test. In a child the alarm ends the process, and its exit is
    // then not the expected code 0.
    EXPECT_EXIT(
        {
            ::alarm(20);  // a wait on the file ends the child here, and the test fails
            HistoryStore& store = open();
            const std::string done = store.keep(sample_wav(10), take());
            store.mark_done(done, "届いた");
            const std::string failed = store.keep(sample_wav(10, 2), take());
            store.mark_failed(failed, "Error code: 503");
            const bool kept = store.record(done)->status == HistoryStatus::done &&
                              store.record(failed)->has_audio;
            std::exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // symlink_status() looks at the entry itself without opening it, so this check cannot block on
    // the FIFO.
    const fs::file_status status = fs::symlink_status(file);
    EXPECT_FALSE(fs::is_regular_file(status)) << "what was there stays";
}

INSTANTIATE_TEST_SUITE_P(History, StrangeHistoryFileTest,
                         ::testing::Values(StrangeFileCase{"fifo",
                                                           [](const fs::path& file) {
                                                               ASSERT_EQ(
                                                                   ::mkfifo(file.c_str(), 0600), 0);
                                                           }},
                                           StrangeFileCase{"directory", [](const fs::path& file) {
                                                               // The directory has an entry in it, so a plain
                                                               // unlink or rmdir could not clear it out of the way.
                                                               fs::create_directories(file / "x");
                                                           }}));

// Row: a kill between deleting a delivered take's recording and saving "done" would leave a
// failed record without its recording. The kill comes the moment a recording is deleted; a
// history of many records makes the save after it take long enough for the kill to land first.
TEST_F(HistoryStoreTest, AKillAsADeliveredTakesRecordingIsDeletedLeavesItDone) {
    // The limit is raised far above 8000; otherwise the start would trim the history and the saves
    // would be short again.
    settings_.put("history_max_entries", 100000);
    std::string lines;
    for (int n = 0; n < 8000; ++n) {
        lines +=
            R"({"id":"20200101-000000-)" + std::to_string(n + 1) +
            R"(","status":"done","text":"前の記録の文章です。前の記録の文章です。","audio_file":""})"
            "\n";
    }
    testing::write_bytes(folder_.path() / "history.jsonl", lines);
    fs::create_directories(folder_.path() / "recordings");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is in place before the fork, so not even the child's first deletion can be missed:
    // the kernel queues the events until the parent reads them.
    ASSERT_GE(::inotify_add_watch(watch, (folder_.path() / "recordings").c_str(), IN_DELETE), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child keeps and delivers takes without end and never returns into the test framework;
    // the parent's SIGKILL is what stops it. A signal that cannot be caught leaves the store no
    // chance to tidy up, just as in a real kill.
    if (child == 0) {
        HistoryStore& store = open();
        for (;;) {
            store.mark_done(store.keep(sample_wav(1000), take()), "届いた文");
        }
    }
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char events[4096];
    for (bool deleted = false; !deleted;) {
        // The read blocks until something is deleted in the folder, and one read may return
        // several events.
        const ssize_t got = ::read(watch, events, sizeof events);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Temporary files may be deleted here too, so only a name ending in .wav counts. Once
            // true the flag stays true for the rest of the batch.
            deleted = deleted || std::string(event->name).ends_with(".wav");
            // Events differ in length: len gives the size of the name with its padding, which
            // follows the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(watch);

    HistoryStore& store = open();
    // A take still saved as pending would be turned into a failed one by this start. Finding none
    // shows that "done" was on the disk before the recording was deleted, which is the order the
    // store has to keep.
    for (const HistoryRecord& record : store.records()) {
        EXPECT_NE(record.status, HistoryStatus::failed)
            << record.id << " was delivered, and a resend would paste it twice";
    }
    EXPECT_TRUE(wav_files().empty()) << "the delivered take's recording is gone at the start";
}

// Row: 「すべて削除」 and the start touch only this program's own recordings.
TEST_F(HistoryStoreTest, OnlyThisProgramsOwnRecordingsAreTakenInOrDeleted) {
    const fs::path recordings = folder_.path() / "recordings";
    fs::create_directories(recordings);
    testing::write_bytes(folder_.path() / "outside.wav", "outside");
    // The link has a perfectly valid recording name, so checking the name is not enough. Following
    // it would take in, or delete, a file outside the folder.
    fs::create_symlink(folder_.path() / "outside.wav", recordings / "20261221-101010-1.wav");
    testing::write_bytes(recordings / "song.wav", "a person's file");
    testing::write_bytes(recordings / "notes.txt", "notes");
    testing::write_bytes(recordings / "20261221-101011-1.wav", as_text(sample_wav(100)));
    // Giving a file to another user needs root, so this part is checked only when the tests run as
    // root.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        testing::write_bytes(recordings / "20261221-101012-1.wav", "another user's");
        ASSERT_EQ(::chown((recordings / "20261221-101012-1.wav").c_str(), 65534, 65534), 0);
    }

    HistoryStore& store = open();
    EXPECT_THAT(ids_of(store.records()), ElementsAre("20261221-101011-1"))
        << "a link, a file of another name or of another user is no failed take";
    // A take of this run is added, so clear() has both a recording it took in and one it wrote
    // itself to delete.
    store.mark_failed(store.keep(sample_wav(10), take()), "Error code: 503");
    store.clear();

    std::vector<std::string> left = {"20261221-101010-1.wav", "notes.txt", "song.wav"};
    if (as_root) {
        // wav_files() returns sorted names, so the extra file goes in second place, between the
        // link and notes.txt.
        left.insert(left.begin() + 1, "20261221-101012-1.wav");
    }
    EXPECT_EQ(wav_files(), left);
    EXPECT_EQ(read_bytes(folder_.path() / "outside.wav"), "outside");
    EXPECT_TRUE(store.records().empty());
}

// ---- started_at ----

// The local zone of these tests: Japan, which has had no daylight saving time since 1951.
class JapanTime {
  public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. In a POSIX zone string the sign is reversed, so JST-9 means nine hours ahead of
    // UTC. tzset() makes the C library take up the change.
    JapanTime() {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
    }
    // An unset TZ is restored as unset and not as an empty string, which the C library would treat
    // as UTC.
    ~JapanTime() {
        if (had_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the zone a second time when it is destroyed, so copying is ruled out.
    JapanTime(const JapanTime&) = delete;
    JapanTime& operator=(const JapanTime&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

TEST_F(HistoryStoreTest, StartedAtIsTheLocalTimeWithItsOffset) {
    const JapanTime japan;
    HistoryStore& store = open();
    TakeInfo info = take(2.0);
    // The start is the end minus the length: 05:20:02 less 2.0 seconds is 05:20:00 UTC, and nine
    // hours more give 14:20:00 with the offset +0900.
    info.ended_at = std::chrono::system_clock::from_time_t(1797830402);  // 2026-12-21 05:20:02 UTC
    const std::string id = store.keep(sample_wav(10), info);
    EXPECT_EQ(line(0)["started_at"], "2026-12-21T14:20:00+0900");
    EXPECT_EQ(store.record(id)->started_at, "2026-12-21T14:20:00+0900");
}

// What older versions wrote on Windows after the time, instead of the offset.
struct BrokenStampCase {
    const char* name;
    std::string started_at_bytes;
};
void PrintTo(const BrokenStampCase& c, std::ostream* out) {
    *out << c.name;
}
class BrokenStampTest : public HistoryStoreTest,
                        public ::testing::WithParamInterface<BrokenStampCase> {};

TEST_P(BrokenStampTest, ARecordWithAZoneNameInsteadOfTheOffsetIsReadAndRepaired) {
    const JapanTime japan;
    testing::write_bytes(folder_.path() / "history.jsonl",
                         R"({"id":"20261221-182108-1","started_at":")" +
                             GetParam().started_at_bytes +
                             R"(","status":"done","text":"残る","audio_file":""})"
                             "\n");
    HistoryStore& store = open();
    ASSERT_EQ(store.records().size(), 1u);
    EXPECT_EQ(store.records()[0].text, "残る");
    // The date and time are kept as written, and whatever follows them is replaced by the local
    // offset, here +0900. The zone has to be fixed by JapanTime, or the result would depend on the
    // machine.
    EXPECT_EQ(store.records()[0].started_at, "2026-12-21T18:21:08+0900");
    EXPECT_EQ(line(0)["started_at"], "2026-12-21T18:21:08+0900") << "the file is repaired";
    // The repair changes the file but loses no record, so unlike a skipped line it must not leave
    // a copy.
    EXPECT_TRUE(broken_copies().empty());
}

// The last row is not valid UTF-8. Bad bytes after the time must not cost the whole record,
// although the same kind of damage in an id makes the line unreadable.
INSTANTIATE_TEST_SUITE_P(
    History, BrokenStampTest,
    ::testing::Values(
        BrokenStampCase{"english_zone_name", "2026-12-21T18:21:08Greenwich Standard Time"},
        BrokenStampCase{"replacement_characters",
                        "2026-12-21T18:21:08\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        BrokenStampCase{"code_page_932_bytes", "2026-12-21T18:21:08\x93\x8C\x8B\x9E"}));

}  // namespace
}  // namespace mirelo
