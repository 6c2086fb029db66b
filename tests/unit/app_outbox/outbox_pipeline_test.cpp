// The dictation pipeline with the real outbox in a private folder, over a fake microphone and a
// fake speech engine that keeps the exact samples of every request: failed requests leave their
// recording, resends deliver it, and a process killed while the service answers loses nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../history/history_test_support.h"
#include "app/dictation_pipeline.h"
#include "app/signal_bridge.h"
#include "support/fake_settings.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::as_text;
using ::testing::ElementsAre;
using testing::FakeSettings;
using testing::sample_wav;
using testing::TempFolder;

// One take at a time, with the WAV the test chose.
class ScriptedMicrophone : public RecordingSource {
  public:
    // The WAV stays in place until the next call replaces it, so it must be set before the release
    // that reads it.
    void next_take(WavBytes wav) {
        std::lock_guard lock(mutex_);
        wav_ = std::move(wav);
    }
    void start_recording() override {
        std::lock_guard lock(mutex_);
        ++take_id_;
        recording_ = true;
    }
    RecordingResult stop_recording() override {
        std::lock_guard lock(mutex_);
        recording_ = false;
        // The duration follows from the size: 44 header bytes, then 32000 bytes per second for 16
        // kHz mono 16-bit samples, so a body of 16000 bytes lasts 0.5 s. The WAV must hold at
        // least its header, since the subtraction is unsigned and would wrap around.
        return {wav_, static_cast<double>(wav_.size() - 44) / 32000.0, MissingAudio::none, {}};
    }
    double get_last_rms() const override { return 2500.0; }
    std::string get_last_device_name() const override { return "RigMic"; }
    bool is_recording() const override {
        std::lock_guard lock(mutex_);
        return recording_;
    }
    std::uint64_t take_id() const override {
        std::lock_guard lock(mutex_);
        return take_id_;
    }
    void cleanup() override {}

  private:
    mutable std::mutex mutex_;
    WavBytes wav_;
    bool recording_ = false;
    std::uint64_t take_id_ = 0;
};

// Answers with the next scripted text or failure, and keeps every take it hears, as the WAV of
// its samples (so it compares byte for byte with a kept recording).
class KeepingEngine : public STTEngine {
  public:
    struct Answer {
        std::string text;
        // When set, transcribe throws this text and ignores the answer's text.
        std::optional<std::string> failure;
    };
    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // The next request never returns; `on_request` runs when it arrives.
    void hang(std::function<void()> on_request) {
        std::lock_guard lock(mutex_);
        hang_ = std::move(on_request);
    }
    Transcription transcribe(std::span<const std::int16_t> samples,
                             const std::optional<std::string>&, const std::string&) override {
        const WavBytes audio = wav::wav_16k_mono(samples);
        std::function<void()> hang;
        Answer answer{"テスト"};
        {
            std::lock_guard lock(mutex_);
            sent_.emplace_back(audio.begin(), audio.end());
            hang = std::exchange(hang_, nullptr);
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
        }
        if (hang) {
            hang();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        if (answer.failure) {
            throw std::runtime_error(*answer.failure);
        }
        return {answer.text, 100.0};
    }
    std::string get_name() const override { return "Fake"; }
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<std::string> sent_;
    std::function<void()> hang_;
};

class OutboxPipelineTest : public ::testing::Test {
  protected:
    OutboxPipelineTest() {
        engine_slot_.set(engine_);
        // A direct connection calls the handler inside the emit, so no event loop is needed and
        // the list keeps the order of emission across the different signals.
        QObject::connect(
            &bridge_, &SignalBridge::error_occurred, &bridge_,
            [this](const QString& text) { events_.push_back("error:" + text.toStdString()); },
            Qt::DirectConnection);
        QObject::connect(
            &bridge_, &SignalBridge::paste_done, &bridge_,
            [this](const QString& text, double) {
                events_.push_back("done:" + text.toStdString());
            },
            Qt::DirectConnection);
        QObject::connect(
            &bridge_, &SignalBridge::resend_started, &bridge_,
            [this] { events_.push_back("resending"); }, Qt::DirectConnection);
        QObject::connect(
            &bridge_, &SignalBridge::resend_offered, &bridge_,
            [this](const QString& id) { events_.push_back("offer:" + id.toStdString()); },
            Qt::DirectConnection);
    }

    HistoryStore& open_history() {
        history_ = std::make_unique<HistoryStore>(folder_.path(), settings_);
        history_->load();
        return *history_;
    }

    // Workers run inline, so every call returns with its dictation finished.
    std::shared_ptr<DictationPipeline> make(HistoryStore& history) {
        PipelineParts parts;
        parts.settings = &settings_;
        parts.audio = &microphone_;
        parts.engine = &engine_slot_;
        parts.bridge = &bridge_;
        parts.process_text = [](const std::string& raw) { return raw; };
        parts.initial_prompt = [] { return std::string(); };
        parts.paste = [this](const std::string& text, const std::function<void()>& before_paste,
                             const std::function<void()>& sent) {
            before_paste();
            if (pipeline_ != nullptr) {
                chord_targets_.push_back(pipeline_->pasting_target());
            }
            pasted_.push_back(text);
            sent();
            if (during_paste_wait_) {
                std::exchange(during_paste_wait_, nullptr)();
            }
            return std::make_pair(true, 5.0);
        };
        // The first thing after the paste that asks the time runs the test's step.
        parts.now = [this] {
            if (!pasted_.empty() && after_paste_) {
                std::exchange(after_paste_, nullptr)();
            }
            return std::chrono::steady_clock::now();
        };
        parts.reset_hotkey = [] {};
        parts.beep = [](int, int) {};
        parts.remember_focus = [this] { return focus_at_press_; };
        parts.restore_focus = [this](platform::FocusTarget target) {
            restored_.push_back(target);
            if (target_lost_) {
                throw platform::FocusTargetLost("the window was closed");
            }
            return false;
        };
        parts.start_worker = [](std::function<void()> work) { work(); };
        parts.history = &history;
        auto pipeline = DictationPipeline::create(std::move(parts));
        pipeline_ = pipeline.get();
        return pipeline;
    }

    void dictate(DictationPipeline& pipeline, const WavBytes& wav) {
        microphone_.next_take(wav);
        pipeline._on_hotkey_press();
        pipeline._on_hotkey_release();
    }

    // Runs `first_run` in a child process and kills it the moment it calls the function it is
    // given: the next run then finds on the disk what a kill at that moment leaves.
    void run_killed(const std::function<void(const std::function<void()>&)>& first_run) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            first_run([fd = ready[1]] { (void)!::write(fd, "x", 1); });
            ::_exit(3);  // the first run never reached the moment
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the first run never reached the moment";
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    // Needs a record that still names its audio file; a test that expects the file to be gone uses
    // a copy of the record taken before the resend.
    fs::path recording_of(const HistoryRecord& record) const {
        return folder_.path() / "recordings" / record.audio_file;
    }

    TempFolder folder_;
    FakeSettings settings_;
    ScriptedMicrophone microphone_;
    std::shared_ptr<KeepingEngine> engine_ = std::make_shared<KeepingEngine>();
    EngineSlot engine_slot_;
    SignalBridge bridge_;
    std::unique_ptr<HistoryStore> history_;
    std::vector<std::string> events_;
    std::vector<std::string> pasted_;
    std::vector<platform::FocusTarget> restored_;
    bool target_lost_ = false;
    std::function<void()> after_paste_;
    DictationPipeline* pipeline_ = nullptr;             // the last one made
    platform::FocusTarget focus_at_press_ = 0;          // what a press finds in front
    std::vector<platform::FocusTarget> chord_targets_;  // whose chord each paste chose
    std::function<void()> during_paste_wait_;           // the paste's wait after its chord
};

TEST_F(OutboxPipelineTest, AFailedRequestLeavesOneFailedRecordWithTheWavThatWasSent) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    // An empty text with a failure set: the request is stored and then throws.
    engine_->script({"", "Error code: 503 - Service Unavailable"});
    const WavBytes wav = sample_wav(24000);
    dictate(*pipeline, wav);

    ASSERT_EQ(history.records().size(), 1u);
    const HistoryRecord record = history.records()[0];
    EXPECT_EQ(record.status, HistoryStatus::failed);
    EXPECT_EQ(record.error, "Error code: 503 - Service Unavailable");
    EXPECT_EQ(record.device, "RigMic");
    EXPECT_EQ(record.engine, "Fake");
    ASSERT_EQ(engine_->sent().size(), 1u);
    EXPECT_EQ(engine_->sent()[0], as_text(wav));
    // Together with the line above this ties three copies to each other: the WAV from the
    // microphone, the bytes sent and the file kept on disk.
    EXPECT_EQ(testing::read_bytes(recording_of(record)), engine_->sent()[0]);
    EXPECT_THAT(events_,
                ElementsAre("error:Error code: 503 - Service Unavailable", "offer:" + record.id))
        << "the resend is offered after the error is shown";
    EXPECT_TRUE(pasted_.empty());
}

// A resend from the tray menu or the history window pastes into the window that was in front
// when they opened; when that window cannot be brought back the paste is not made, so nothing
// lands in the menu or the history window, and the take stays failed with its recording.
TEST_F(OutboxPipelineTest, AResendPastesIntoItsTargetOrStaysFailedWhenTheTargetIsOutOfReach) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    engine_->script({"", "Error code: 503"});
    dictate(*pipeline, sample_wav(16000));
    const HistoryRecord failed = history.records().at(0);
    events_.clear();

    target_lost_ = true;
    engine_->script({"今日は晴れ。"});
    pipeline->resend(failed.id, platform::FocusTarget(0x30042));
    EXPECT_THAT(restored_, ElementsAre(0x30042u));
    EXPECT_TRUE(pasted_.empty());
    EXPECT_THAT(events_, ElementsAre("resending", "error:貼り付け先のウィンドウに戻れませんでした",
                                     "offer:" + failed.id));
    EXPECT_EQ(history.record(failed.id)->status, HistoryStatus::failed);
    EXPECT_TRUE(fs::exists(recording_of(failed)));

    target_lost_ = false;
    engine_->script({"今日は晴れ。"});
    pipeline->resend(failed.id, platform::FocusTarget(0x30042));
    EXPECT_THAT(restored_, ElementsAre(0x30042u, 0x30042u));
    EXPECT_THAT(pasted_, ElementsAre("今日は晴れ。"));
    EXPECT_EQ(history.record(failed.id)->status, HistoryStatus::done);
}

// The paste chord is chosen for the window the paste goes to: a resend into the window in front
// when the menu opened is not pasted with the chord of the window of the last press.
TEST_F(OutboxPipelineTest, EachPasteChoosesItsChordForItsOwnWindow) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    focus_at_press_ = 0x2a00007;  // the terminal the take was dictated in
    engine_->script({"", "Error code: 503"});
    dictate(*pipeline, sample_wav(16000));
    const HistoryRecord failed = history.records().at(0);
    engine_->script({"晴れ。"});
    dictate(*pipeline, sample_wav(16000));
    engine_->script({"今日は晴れ。"});
    pipeline->resend(failed.id, platform::FocusTarget(0x30042));  // a browser, say
    EXPECT_THAT(chord_targets_, ElementsAre(0x2a00007u, 0x30042u));
    EXPECT_EQ(pipeline->paste_target(), 0x2a00007u) << "the last press is still the terminal";
}

TEST_F(OutboxPipelineTest, AResendThatSucceedsPastesMarksTheRecordDoneAndDeletesTheAudio) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    engine_->script({"", "Error code: 503"});
    const WavBytes wav = sample_wav(16000);
    dictate(*pipeline, wav);
    const HistoryRecord failed = history.records().at(0);
    // Drops the error and the offer from the first attempt, so the list below holds just what the
    // resend emits.
    events_.clear();

    engine_->script({"今日は晴れ。"});
    pipeline->resend(failed.id);

    EXPECT_THAT(pasted_, ElementsAre("今日は晴れ。"));
    EXPECT_THAT(events_, ElementsAre("resending", "done:今日は晴れ。"));
    ASSERT_EQ(engine_->sent().size(), 2u);
    EXPECT_EQ(engine_->sent()[1], as_text(wav)) << "the kept recording, byte for byte";
    const HistoryRecord done = *history.record(failed.id);
    EXPECT_EQ(done.status, HistoryStatus::done);
    EXPECT_EQ(done.text, "今日は晴れ。");
    EXPECT_FALSE(fs::exists(recording_of(failed)));
    // The failed first attempt added no latency entry, so the single one belongs to the resend.
    EXPECT_EQ(pipeline->latency_log().size(), 1u);
}

TEST_F(OutboxPipelineTest, AResendThatFailsAgainKeepsTheTakeAndOffersItAgain) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    engine_->script({"", "Error code: 503"});
    dictate(*pipeline, sample_wav(8000));
    const std::string id = history.records().at(0).id;
    events_.clear();

    // A different error text than the first time, so the event below can only come from the second
    // attempt.
    engine_->script({"", "Error code: 401 - Invalid API Key"});
    pipeline->resend(id);
    EXPECT_THAT(events_,
                ElementsAre("resending", "error:Error code: 401 - Invalid API Key", "offer:" + id));
    EXPECT_EQ(history.record(id)->status, HistoryStatus::failed);
    EXPECT_TRUE(fs::exists(recording_of(*history.record(id))));
}

TEST_F(OutboxPipelineTest, WithoutAKeyThePlaceholderAnswerIsPastedAndTheTakeStaysForLater) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    // The engine is replaced after the pipeline was made and still takes effect, because the
    // pipeline was given the slot and not the engine.
    engine_slot_.set(std::make_shared<ErrorSTTEngine>("APIキーが設定されていません"));
    dictate(*pipeline, sample_wav(8000));

    // This engine's message arrives as text and is pasted like speech, yet the record must count
    // as failed and keep its audio.
    ASSERT_EQ(pasted_.size(), 1u);
    const HistoryRecord record = history.records().at(0);
    EXPECT_EQ(record.status, HistoryStatus::failed);
    EXPECT_EQ(record.error, "APIキーが設定されていません");
    EXPECT_TRUE(record.has_audio);
}

TEST_F(OutboxPipelineTest, ADeliveredDictationLeavesItsTextAndNoRecording) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    engine_->script({"今日は晴れ。"});
    dictate(*pipeline, sample_wav(8000));
    const HistoryRecord record = history.records().at(0);
    EXPECT_EQ(record.status, HistoryStatus::done);
    EXPECT_EQ(record.text, "今日は晴れ。");
    // is_empty throws for a missing path, so this also requires that the folder itself still
    // exists.
    EXPECT_TRUE(fs::is_empty(folder_.path() / "recordings"));
}

TEST_F(OutboxPipelineTest, ATakeKilledWhileTheServiceAnswersIsFailedAtTheNextStartAndResent) {
    const WavBytes wav = sample_wav(20000, 7);
    // The first run: the request is on its way when the process is killed.
    ASSERT_NO_FATAL_FAILURE(run_killed([&](const std::function<void()>& ready) {
        HistoryStore& history = open_history();
        const auto pipeline = make(history);
        engine_->hang(ready);
        dictate(*pipeline, wav);
    }));

    HistoryStore& history = open_history();
    ASSERT_EQ(history.records().size(), 1u);
    const HistoryRecord record = history.records()[0];
    EXPECT_EQ(record.status, HistoryStatus::failed);
    EXPECT_EQ(record.error, "前回の終了時に処理中でした");
    EXPECT_EQ(testing::read_bytes(recording_of(record)), as_text(wav));

    const auto pipeline = make(history);
    engine_->script({"生きていた。"});
    pipeline->resend(record.id);
    EXPECT_THAT(pasted_, ElementsAre("生きていた。"));
    EXPECT_EQ(engine_->sent().at(0), as_text(wav));
    EXPECT_EQ(history.record(record.id)->status, HistoryStatus::done);
}

// A kill at the first step after the paste: the take is delivered and must never come back as a
// failed one that a resend would paste a second time.
TEST_F(OutboxPipelineTest, AKillRightAfterThePasteLeavesTheTakeDoneAndNotResendable) {
    ASSERT_NO_FATAL_FAILURE(run_killed([&](const std::function<void()>& ready) {
        HistoryStore& history = open_history();
        const auto pipeline = make(history);
        after_paste_ = [ready] {
            ready();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        };
        engine_->script({"貼り付けた。"});
        dictate(*pipeline, sample_wav(8000));
    }));

    HistoryStore& history = open_history();
    ASSERT_EQ(history.records().size(), 1u);
    const HistoryRecord record = history.records()[0];
    EXPECT_EQ(record.status, HistoryStatus::done);
    EXPECT_EQ(record.text, "貼り付けた。");
    EXPECT_FALSE(history.last_failed().has_value());
    EXPECT_TRUE(fs::is_empty(folder_.path() / "recordings"));
}

// The chord went out and the paste waits for the target to take the text: a kill then must not
// leave the take resendable either.
TEST_F(OutboxPipelineTest, AKillWhileThePasteWaitsAfterItsChordLeavesTheTakeDone) {
    ASSERT_NO_FATAL_FAILURE(run_killed([&](const std::function<void()>& ready) {
        HistoryStore& history = open_history();
        const auto pipeline = make(history);
        during_paste_wait_ = [ready] {
            ready();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        };
        engine_->script({"待っている間に。"});
        dictate(*pipeline, sample_wav(8000));
    }));

    HistoryStore& history = open_history();
    ASSERT_EQ(history.records().size(), 1u);
    EXPECT_EQ(history.records()[0].status, HistoryStatus::done);
    EXPECT_FALSE(history.last_failed().has_value());
}

// A fault after the paste (here the clock) does not turn the delivered take into a failed one.
TEST_F(OutboxPipelineTest, AFaultAfterThePasteLeavesTheTakeDone) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    after_paste_ = [] { throw std::runtime_error("after the paste"); };
    engine_->script({"一度だけ。"});
    dictate(*pipeline, sample_wav(8000));
    ASSERT_THAT(pasted_, ElementsAre("一度だけ。"));
    EXPECT_EQ(history.records().at(0).status, HistoryStatus::done);
    EXPECT_FALSE(history.last_failed().has_value());
}

TEST_F(OutboxPipelineTest, AKeptRecordingThatIsNoLongerA16kWavIsNotSentAndStaysForLater) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    engine_->script({"", "Error code: 503"});
    dictate(*pipeline, sample_wav(8000));
    const HistoryRecord failed = history.records().at(0);
    std::string edited = testing::read_bytes(recording_of(failed));
    edited[24] = '\x80';  // the header now says 48 kHz
    edited[25] = '\xBB';
    testing::write_bytes(recording_of(failed), edited);
    events_.clear();

    pipeline->resend(failed.id);
    EXPECT_THAT(
        events_,
        ElementsAre("resending",
                    "error:録音データを読み込めません (16 kHz モノラルの WAV ではありません)",
                    "offer:" + failed.id));
    EXPECT_EQ(engine_->sent().size(), 1u) << "nothing was sent for the edited file";
    EXPECT_EQ(history.record(failed.id)->status, HistoryStatus::failed);
    EXPECT_EQ(testing::read_bytes(recording_of(failed)), edited);
}

TEST_F(OutboxPipelineTest, AResendOfARecordThatIsGoneShowsWhy) {
    HistoryStore& history = open_history();
    const auto pipeline = make(history);
    pipeline->resend("20200101-000000-1");
    // The error stands alone: no "resending" comes before it and no offer follows, as there is
    // nothing to send.
    EXPECT_THAT(events_, ElementsAre("error:再送信する録音が見つかりません"));
    EXPECT_TRUE(engine_->sent().empty());
}

}  // namespace
}  // namespace mirelo
