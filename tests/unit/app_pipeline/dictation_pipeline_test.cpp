// The dictation pipeline over fakes: a scripted capture, a scripted speech engine and a recorded
// paste, with every bridge signal written down in the order emitted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dictation_pipeline.h"
#include "app/signal_bridge.h"
#include "app/text_processor_options.h"
#include "support/fake_settings.h"
#include "support/log_capture.h"
#include "text/text_processor.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeSettings;

// The samples of every take the fake capture makes: a ramp, so the engine's input is checked
// sample for sample.
std::vector<std::int16_t> recorded_samples() {
    // At 16 kHz these 160 samples last 10 ms, whatever duration the take claims: the fake reports
    // the scripted seconds and does not derive them from the audio.
    std::vector<std::int16_t> samples(160);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Runs from -7000 at index 0 to 159 * 97 - 7000 = 8423 at the end, so the cast to 16 bits
        // loses nothing. No two samples are equal, so a shifted, cut or reordered buffer fails the
        // comparison.
        samples[i] = static_cast<std::int16_t>(static_cast<int>(i) * 97 - 7000);
    }
    return samples;
}

// One take as the fake capture ends it.
struct ScriptedTake {
    // When false, stop_recording() hands back neither bytes nor a file, while duration and rms are
    // still reported.
    bool has_audio = true;
    double duration = 2.0;
    double rms = 2500.0;
    MissingAudio missing = MissingAudio::none;
    // dictate() reads this and arms fail_next_start() with it; stop_recording() never looks at it.
    const char* start_failure = nullptr;  // the press's start throws this text
    std::filesystem::path file;           // the take was written to this WAV while recorded
    const char* not_saved = nullptr;      // the take could not be written to the disk
};

// Stands in for the capture. Takes are queued ahead and used up by stop_recording(), not by the
// start, and a failed start is remembered so that the stop after it can report the same text. The
// lock is needed because the overlapping tests call it from the test's thread while a worker is
// still running.
class FakeRecording : public RecordingSource {
  public:
    void script(ScriptedTake take) {
        std::lock_guard lock(mutex_);
        takes_.push_back(take);
    }
    void fail_next_start(std::string message) {
        std::lock_guard lock(mutex_);
        start_failure_ = std::move(message);
    }
    void start_recording() override {
        std::lock_guard lock(mutex_);
        // A start during a running take changes nothing: the take id stays, and an armed failure
        // is kept for the next real start.
        if (recording_) {
            return;
        }
        // Counted before the failure check, so a start that throws has used up an id too, and two
        // presses never share one.
        ++take_id_;
        if (start_failure_) {
            // The exchange disarms the failure, so it hits a single start. The copy in
            // last_start_failure_ outlives the throw for stop_recording() to return.
            last_start_failure_ = std::exchange(start_failure_, std::nullopt);
            throw std::runtime_error(*last_start_failure_);
        }
        // Without this, a stray stop after a later good take would report the old failure instead
        // of nothing_to_stop.
        last_start_failure_.reset();
        recording_ = true;
    }
    RecordingResult stop_recording() override {
        std::lock_guard lock(mutex_);
        ++stops_;
        if (!recording_) {
            // The remembered text is not cleared here, so repeated stops after a failed start give
            // the same answer until a start succeeds.
            if (last_start_failure_) {
                return {std::nullopt, 0.0, MissingAudio::start_failed, *last_start_failure_};
            }
            return {std::nullopt, 0.0, MissingAudio::nothing_to_stop, {}};
        }
        recording_ = false;
        // With nothing scripted the defaults apply: a spoken take of 2.0 s at level 2500 with
        // audio.
        ScriptedTake take;
        if (!takes_.empty()) {
            take = takes_.front();
            takes_.pop_front();
        }
        // Set when a running take ends, so after a failed start the level still belongs to the
        // take before it.
        last_rms_ = take.rms;
        RecordingResult result;
        result.duration = take.duration;
        result.missing = take.missing;
        // A take with a file returns the path and leaves result.audio empty, so the pipeline can
        // get the samples only by reading the file back.
        if (take.has_audio && !take.file.empty()) {
            const wav::Bytes bytes = wav::wav_16k_mono(recorded_samples());
            // The stream is a temporary: it is flushed and closed at the end of this statement,
            // before the path is handed over.
            std::ofstream(take.file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            result.file = take.file;
        } else if (take.has_audio) {
            result.audio = wav::wav_16k_mono(recorded_samples());
        }
        // Independent of the audio: a take that could not be saved still carries its samples in
        // memory.
        if (take.not_saved != nullptr) {
            result.not_saved = take.not_saved;
        }
        return result;
    }
    double get_last_rms() const override {
        std::lock_guard lock(mutex_);
        return last_rms_;
    }
    std::string get_last_device_name() const override { return "RigMic"; }
    bool is_recording() const override {
        std::lock_guard lock(mutex_);
        return recording_;
    }
    std::uint64_t take_id() const override {
        std::lock_guard lock(mutex_);
        return take_id_;
    }
    void cleanup() override {
        std::lock_guard lock(mutex_);
        ++cleanups_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    int cleanups() const {
        std::lock_guard lock(mutex_);
        return cleanups_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<ScriptedTake> takes_;
    std::optional<std::string> start_failure_;
    std::optional<std::string> last_start_failure_;
    bool recording_ = false;
    std::uint64_t take_id_ = 0;
    double last_rms_ = 0.0;
    int stops_ = 0;
    int cleanups_ = 0;
};

// Answers each request with the next scripted text, or throws when the answer is a failure. A
// gate can hold a request until the test opens it.
class FakeEngine : public STTEngine {
  public:
    // With a failure set, the text is ignored and the request throws. With wait_for_gate, the
    // request blocks first and gives its text or failure once the gate opens.
    struct Answer {
        std::string text;
        std::optional<std::string> failure;
        bool wait_for_gate = false;
    };
    struct Request {
        std::optional<std::string> language;
        std::string prompt;
        std::vector<std::int16_t> samples;
    };
    // What the fake reports as uploaded, so the log line shows the engine's own figure.
    static constexpr std::size_t SENT_BYTES = 4321;

    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // Notes the request, takes the next answer, waits at the gate if told to, then returns or
    // throws. The request is stored before the wait, so a test can see that a worker has arrived
    // while it is still held.
    Transcription transcribe(std::span<const std::int16_t> samples,
                             const std::optional<std::string>& language,
                             const std::string& prompt) override {
        std::unique_lock lock(mutex_);
        requests_.push_back({language, prompt, {samples.begin(), samples.end()}});
        // An empty queue answers with this text, so tests that don't care what was heard need no
        // script.
        Answer answer{"テスト"};
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        changed_.notify_all();
        if (answer.wait_for_gate) {
            // The wait gives up the mutex, which lets open_gate(), script() and requests() run
            // meanwhile. The predicate also covers a gate opened before the request came.
            changed_.wait(lock, [this] { return gate_open_; });
        }
        if (answer.failure) {
            throw std::runtime_error(*answer.failure);
        }
        Transcription heard{answer.text, 250.0, SENT_BYTES};
        // The fractions are there for the log line, which shows whole milliseconds: 9.4 becomes 9
        // and 180.6 becomes 181.
        heard.encode_ms = 9.4;
        heard.upload_ms = 180.6;
        heard.service_ms = 55.0;
        return heard;
    }
    std::string get_name() const override { return "Fake"; }
    void warm_up() override { ++warm_ups; }

    void open_gate() {
        std::lock_guard lock(mutex_);
        // The gate is never closed again: later requests that ask for it pass straight through.
        gate_open_ = true;
        changed_.notify_all();
    }
    // The count covers every request since the engine was made, not just new ones. It returns
    // false after five seconds, so a worker that never arrives fails the test instead of hanging
    // it.
    bool wait_for_requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return requests_.size() >= count; });
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::atomic<int> warm_ups{0};

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Answer> answers_;
    std::vector<Request> requests_;
    bool gate_open_ = false;
};

// Every signal of the bridge, written as a short text in the order emitted.
class BridgeLog {
  public:
    // Direct connections run each slot inside the emit, on the emitting thread. That keeps the
    // true order and needs no event loop, but workers then write to the log too, hence the mutex
    // in add() and take().
    explicit BridgeLog(SignalBridge& bridge) {
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            &bridge, &SignalBridge::recording_started, &bridge, [this] { add("recording"); },
            direct);
        QObject::connect(
            &bridge, &SignalBridge::processing_started, &bridge, [this] { add("processing"); },
            direct);
        QObject::connect(
            &bridge, &SignalBridge::paste_done, &bridge,
            [this](const QString& text, double) { add("done:" + text.toStdString()); }, direct);
        QObject::connect(
            &bridge, &SignalBridge::error_occurred, &bridge,
            [this](const QString& text) { add("error:" + text.toStdString()); }, direct);
        QObject::connect(
            &bridge, &SignalBridge::open_settings_requested, &bridge,
            [this] { add("open_settings"); }, direct);
        QObject::connect(
            &bridge, &SignalBridge::copied_to_clipboard, &bridge,
            [this](const QString& text) { add("copied:" + text.toStdString()); }, direct);
        QObject::connect(
            &bridge, &SignalBridge::take_not_saved, &bridge,
            [this](const QString& text) { add("not_saved:" + text.toStdString()); }, direct);
        QObject::connect(
            &bridge, &SignalBridge::timer_start_requested, &bridge,
            [this](int ms) { add("poll_start:" + std::to_string(ms)); }, direct);
        QObject::connect(
            &bridge, &SignalBridge::timer_stop_requested, &bridge, [this] { add("poll_stop"); },
            direct);
    }
    // Empties the log, so each call returns what was emitted since the last one.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // The status texts only: what the status window ends up showing per dictation.
    std::vector<std::string> statuses() {
        // Drains the log through take(), so the events filtered out here, such as recording,
        // poll_start or not_saved, are gone as well. A test that needs those must call take()
        // instead.
        std::vector<std::string> result;
        for (const std::string& event : take()) {
            // rfind with position 0 can match only at the start of the string, which makes it a
            // prefix test.
            if (event.rfind("error:", 0) == 0 || event.rfind("done:", 0) == 0 ||
                event.rfind("copied:", 0) == 0 || event == "open_settings") {
                result.push_back(event);
            }
        }
        return result;
    }

  private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Wires a real pipeline and a real text processor to fake capture, engine, paste, focus and clock.
// A test sets the members that steer the fakes, calls make(), dictates, and then reads what the
// fakes and the bridge log collected. The fakes refer back to the fixture, so no worker may
// outlive a test.
class PipelineTest : public ::testing::Test {
  protected:
    // log_ connects to bridge_ while it is being built, so bridge_ has to stay declared before it.
    PipelineTest() : log_(bridge_) { engine_slot_.set(engine_); }

    // Worker threads run inline unless `threaded`; the clock moves only when the paste says so.
    std::shared_ptr<DictationPipeline> make(bool threaded = false) {
        PipelineParts parts;
        parts.settings = &settings_;
        parts.audio = &audio_;
        parts.engine = &engine_slot_;
        parts.bridge = &bridge_;
        // The settings are read for each text, so a test may change them between dictations.
        parts.process_text = [this](const std::string& raw) {
            return text_.process(raw, text_processor_options(settings_));
        };
        parts.initial_prompt = [] { return std::string("Mirelo"); };
        parts.paste = [this](const std::string& text, const std::function<void()>& before_paste,
                             const std::function<void()>&) {
            // Called before the lock is taken: the fake clock and the fake beep lock the same
            // mutex, which is not recursive, so a callback using either would deadlock under it.
            before_paste();
            std::lock_guard lock(paste_mutex_);
            pasted_.push_back(text);
            // The one place where the clock moves, so a dictation's total time equals
            // paste_advances_.
            clock_ += paste_advances_;
            // The 12 ms reported for the paste is separate from the clock step, which lets tests
            // tell the paste time (12) from the total (40).
            return std::make_pair(paste_succeeds_, 12.0);
        };
        parts.reset_hotkey = [this] { ++resets_; };
        // Whether the part exists is settled here, so keystroke_available_ must be set before
        // make(). Left unset, the pipeline runs without that part.
        if (keystroke_available_) {
            parts.paste_keystroke_available = [this] { return *keystroke_available_; };
        }
        parts.beep = [this](int hz, int ms) {
            std::lock_guard lock(paste_mutex_);
            beeps_.push_back({hz, ms});
        };
        parts.remember_focus = [this] { return focus_at_press_; };
        parts.restore_focus = [this](platform::FocusTarget target) {
            // Noted before the throw, so a failed activation shows up in restored_ as well.
            restored_.push_back(target);
            if (restore_fails_) {
                throw std::runtime_error("no window manager");
            }
            return true;
        };
        // Pauses are written down and not waited for, which keeps the tests fast and lets them
        // check the length.
        parts.sleep = [this](std::chrono::milliseconds ms) { slept_.push_back(ms); };
        parts.now = [this] {
            std::lock_guard lock(paste_mutex_);
            return std::chrono::steady_clock::time_point(clock_);
        };
        // When threaded, the part is left out and the pipeline starts its workers its own way.
        // Inline workers must not meet a gated answer: the test's thread would block before it
        // could open the gate.
        if (!threaded) {
            parts.start_worker = [](std::function<void()> work) { work(); };
        }
        return DictationPipeline::create(std::move(parts));
    }

    // A whole dictation: press, then release (the worker runs before release returns).
    void dictate(DictationPipeline& pipeline, ScriptedTake take) {
        // A failing take is not queued. The stop after a failed start returns without taking from
        // the queue, so the entry would be left over and served to the next dictation.
        if (take.start_failure != nullptr) {
            audio_.fail_next_start(take.start_failure);
        } else {
            audio_.script(take);
        }
        pipeline._on_hotkey_press();
        pipeline._on_hotkey_release();
    }

    FakeSettings settings_;
    TextProcessor text_;
    FakeRecording audio_;
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    EngineSlot engine_slot_;
    SignalBridge bridge_;
    BridgeLog log_;

    std::mutex paste_mutex_;
    std::vector<std::string> pasted_;
    std::vector<std::pair<int, int>> beeps_;
    std::optional<bool> keystroke_available_;  // unset: the part is not given
    bool paste_succeeds_ = true;
    std::chrono::steady_clock::duration clock_{};
    // The total of a dictation unless a test changes it: the 40 ms in the log line and in the
    // latency record.
    std::chrono::steady_clock::duration paste_advances_ = 40ms;
    std::atomic<int> resets_{0};
    platform::FocusTarget focus_at_press_ = 0;
    bool restore_fails_ = false;
    std::vector<platform::FocusTarget> restored_;
    std::vector<std::chrono::milliseconds> slept_;
};

// ---- outcomes and status texts ----

struct OutcomeCase {
    // One row is a run of dictations on a single pipeline. The counts are read after the last
    // take, so a row shows what carries over from one take to the next.
    const char* name;
    std::vector<ScriptedTake> takes;
    std::vector<std::string> heard;  // the engine's answers, in order
    std::vector<std::string> statuses;
    int requests;
    int low_input_count;
    int hotkey_resets;
};
// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failures instead of its raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

const ScriptedTake SPOKEN{true, 2.0, 2500.0};
const ScriptedTake TAP{false, 0.1, 900.0};
// It has no audio either, yet the rows expect the quiet-microphone text: the level decides before
// the missing audio does.
const ScriptedTake SILENT{false, 1.5, 42.53};
// Differs from SILENT in level alone: 150 does not count as low input, so the missing audio is
// what gets reported.
const ScriptedTake NO_AUDIO{false, 1.5, 150.0};
// Takes that never delivered a sample: the duration is 0 and the level was never measured.
const ScriptedTake DEAD_MIC{false, 0.0, 0.0, MissingAudio::no_blocks};
const ScriptedTake START_TIMED_OUT{false, 0.0, 0.0, MissingAudio::start_timed_out};
// The missing reason stays at none because this take is never queued; stop_recording() reports
// start_failed by itself.
const ScriptedTake FAILED_START{false, 0.0, 0.0, MissingAudio::none,
                                "Device unavailable [PaErrorCode -9985]"};

const std::string NO_DATA = "error:録音データがありません";
const std::string START_FAILURE = "error:Device unavailable [PaErrorCode -9985]";

// The message shows one decimal: the 42.53 of SILENT becomes 42.5.
const std::string QUIET = "error:マイク入力が小さいです (RMS=42.5)";
const std::string TOO_QUIET =
    "error:マイク入力が小さすぎます。設定からマイクを選び直してください。";

class OutcomeTest : public PipelineTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, ShowsTheStatusOfEachDictation) {
    const OutcomeCase& c = GetParam();
    // Queued for the whole row in advance. Takes that end before a request use up no answer, so
    // heard lists answers only for the takes that reach the engine.
    for (const std::string& heard : c.heard) {
        engine_->script({heard});
    }
    const auto pipeline = make();
    for (const ScriptedTake& take : c.takes) {
        dictate(*pipeline, take);
    }
    EXPECT_EQ(log_.statuses(), c.statuses);
    EXPECT_EQ(engine_->requests().size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(pipeline->low_input_count(), c.low_input_count);
    EXPECT_EQ(resets_.load(), c.hotkey_resets);
}

// In the row of four quiet takes the count runs 1, 2, 3, 4: the first two show the level, the
// third asks for another microphone and opens the settings, and the fourth does so again because
// opening them does not reset the count. Each failed start shows its text twice, on press and on
// release. In the third one the release shows the too-quiet message instead, which makes five
// failure texts before it. A tap, a spoken take or a take with no audio at a normal level sets the
// count back to 0.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"pasted", {SPOKEN}, {"えーと、今日は晴れ。。"}, {"done:今日は晴れ。"}, 1, 0, 0},
        OutcomeCase{"too_short_resets_the_count",
                    {SILENT, TAP},
                    {},
                    {QUIET, "error:録音が短すぎます"},
                    0,
                    0,
                    0},
        OutcomeCase{"third_and_fourth_quiet_take_open_the_settings",
                    {SILENT, SILENT, SILENT, SILENT},
                    {},
                    {QUIET, QUIET, TOO_QUIET, "open_settings", TOO_QUIET, "open_settings"},
                    0,
                    4,
                    0},
        OutcomeCase{"a_tap_between_quiet_takes_starts_the_count_again",
                    {SILENT, SILENT, TAP, SILENT},
                    {},
                    {QUIET, QUIET, "error:録音が短すぎます", QUIET},
                    0,
                    1,
                    0},
        OutcomeCase{"no_audio_resets_the_hotkey",
                    {SILENT, NO_AUDIO},
                    {},
                    {QUIET, "error:録音データがありません"},
                    0,
                    0,
                    1},
        OutcomeCase{"a_dead_microphone_shows_no_data_and_counts_as_too_quiet",
                    {DEAD_MIC, DEAD_MIC},
                    {},
                    {NO_DATA, NO_DATA},
                    0,
                    2,
                    2},
        OutcomeCase{"a_third_take_without_samples_in_a_row_opens_the_settings",
                    {SILENT, DEAD_MIC, START_TIMED_OUT},
                    {},
                    {QUIET, NO_DATA, TOO_QUIET, "open_settings"},
                    0,
                    3,
                    2},
        // The press shows the failure at once; its dictation ends with it too.
        OutcomeCase{"failed_starts_show_their_text_and_count_as_too_quiet",
                    {FAILED_START, FAILED_START, FAILED_START},
                    {},
                    {START_FAILURE, START_FAILURE, START_FAILURE, START_FAILURE, START_FAILURE,
                     TOO_QUIET, "open_settings"},
                    0,
                    3,
                    3},
        OutcomeCase{"a_tap_after_a_dead_take_starts_the_count_again",
                    {DEAD_MIC, TAP, SILENT},
                    {},
                    {NO_DATA, "error:録音が短すぎます", QUIET},
                    0,
                    1,
                    1},
        OutcomeCase{"spoken_take_resets_the_count",
                    {SILENT, SILENT, SPOKEN, SILENT},
                    {"はい、そうです。"},
                    {QUIET, QUIET, "done:はい、そうです。", QUIET},
                    1,
                    1,
                    0},
        OutcomeCase{"empty_recognition", {SPOKEN}, {""}, {"error:認識結果が空です"}, 1, 0, 0},
        OutcomeCase{"empty_after_cleaning",
                    {SPOKEN},
                    {"えーと"},
                    {"error:整形後テキストが空です"},
                    1,
                    0,
                    0},
        OutcomeCase{"phantom_phrase_from_a_quiet_take",
                    {{true, 3.0, 300.0}},
                    {"ありがとうございました。"},
                    {"error:音声が小さすぎるため認識をスキップしました"},
                    1,
                    0,
                    0},
        OutcomeCase{"phantom_phrase_from_a_loud_take",
                    {{true, 3.0, 600.0}},
                    {"ありがとうございました。"},
                    {"done:ありがとうございました。"},
                    1,
                    0,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the low-confidence filter ----

struct FilterCase {
    // The recognised text goes in as the engine gave it, with its spaces and punctuation.
    const char* text;
    double rms;
    double seconds;
    bool rejected;
};
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.text << " rms=" << c.rms << " s=" << c.seconds;
}

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, DropsLikelyPhantoms) {
    const FilterCase& c = GetParam();
    // A static function of text, level and length, so the limits can be tested without a pipeline.
    EXPECT_EQ(DictationPipeline::_should_reject_low_conf_text(c.text, c.rms, c.seconds), c.rejected)
        << c.text << " rms=" << c.rms << " s=" << c.seconds;
}

// The rows pin two rules. A known phantom phrase is dropped below level 500 at any length tested,
// even 30 s; spaces and punctuation don't hide it, but one extra character at the end does. Other
// text is dropped only when it is short, quiet and brief at once: six characters go and seven
// stay, 200 goes and 220 stays, 6.0 s goes and 7.0 s stays.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, FilterTest,
    ::testing::Values(FilterCase{"ありがとうございました。", 300, 3.0, true},
                      FilterCase{"ありがとうございました。", 600, 3.0, false},
                      FilterCase{"ありがとうございました。", 500, 3.0, false},  // 500 is exclusive
                      FilterCase{"ありがとうございました。", 499.9, 30.0, true},
                      FilterCase{"ご視聴 ありがとうございました！", 300, 3.0, true},
                      FilterCase{"\u3000チャンネル登録、お願いします?\u3000", 300, 9.0, true},
                      FilterCase{"ご視聴ありがとうございましたね", 300, 9.0, false},
                      FilterCase{"はい", 200, 2.0, true}, FilterCase{"はい", 250, 2.0, false},
                      FilterCase{"はい", 220, 2.0, false},  // 220 is exclusive
                      FilterCase{"はい", 200, 7.0, false},
                      FilterCase{"はい", 200, 6.0, true},  // 6.0 s is inclusive
                      FilterCase{"あいうえおか", 150, 3.0, true},
                      FilterCase{"あいうえおかき", 150, 3.0, false},
                      FilterCase{"は、い。 ！", 150, 3.0, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- log lines ----

struct LogCase {
    const char* name;
    ScriptedTake take;
    // Scripted for every row, also those that send no request. There it stays in the queue unused.
    FakeEngine::Answer answer;
    // The controller's lines, level and first line of the message (a failure's description
    // follows on the next line).
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
};
void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

// Zero or fewer times gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

class LogLineTest : public PipelineTest, public ::testing::WithParamInterface<LogCase> {};

// The whole message: a failed request's answer is written once, not again on a line of its own.
TEST_P(LogLineTest, WritesTheControllerLine) {
    const LogCase& c = GetParam();
    engine_->script(c.answer);
    const auto pipeline = make();
    // Opened after make() and before the dictation, so the lines it holds come from the dictation.
    testing::LogCapture capture;
    dictate(*pipeline, c.take);

    std::vector<std::pair<spdlog::level::level_enum, std::string>> written;
    for (const auto& line : capture.records()) {
        // Other loggers may write during a dictation as well; they are left out so that their
        // lines don't break the row.
        if (line.logger == "Mirelo") {
            written.emplace_back(line.level, line.message);
        }
    }
    // The whole list is compared, so an extra line fails as surely as a missing one.
    EXPECT_EQ(written, c.lines);
}

// Five characters ten times is 50 characters but 150 bytes in UTF-8. The log must therefore cut by
// characters; a cut at 50 bytes would end inside a character.
const std::string FIFTY_CHARS = repeated("今日は晴れ", 10);

// In the latency row the engine supplies 250, 9.4, 180.6, 55 and 4321 bytes, the fake paste its 12
// ms and the clock step the 40 ms total. Five characters follow the first fifty in the answer and
// must not appear. In the phantom row the level has one decimal and the duration two.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, LogLineTest,
    ::testing::Values(
        LogCase{"latency_keeps_the_first_fifty_characters",
                SPOKEN,
                {FIFTY_CHARS + "明日も晴れ"},
                {{spdlog::level::info,
                  "レイテンシ: STT=250ms (エンコード=9ms, アップロード=181ms, サービス=55ms), "
                  "貼り付け=12ms, 合計=40ms, 送信=4321バイト | テキスト='" +
                      FIFTY_CHARS + "'"}}},
        LogCase{"too_short",
                TAP,
                {"x"},
                {{spdlog::level::info, "録音が短すぎるためスキップしました。"}}},
        LogCase{"too_quiet",
                SILENT,
                {"x"},
                {{spdlog::level::warn, "低入力を検出: count=1, RMS=42.5, mic=RigMic"}}},
        LogCase{"no_audio",
                NO_AUDIO,
                {"x"},
                {{spdlog::level::info, "録音データなし（無音/短すぎ）。スキップ。"}}},
        LogCase{"empty_recognition",
                SPOKEN,
                {""},
                {{spdlog::level::info, "STT結果が空です。スキップ。"}}},
        LogCase{"empty_after_cleaning",
                SPOKEN,
                {"えーと"},
                {{spdlog::level::info, "整形後テキストが空です。スキップ。"}}},
        LogCase{"phantom_phrase",
                {true, 3.0, 300.0},
                {"ありがとうございました。"},
                {{spdlog::level::info,
                  "低入力時の誤認識候補を破棄: text='ありがとうございました。', "
                  "RMS=300.0, duration=3.00s"}}},
        LogCase{"failed_request",
                SPOKEN,
                {"", "Error code: 503 - busy"},
                {{spdlog::level::err, "処理パイプラインエラー: Error code: 503 - busy"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- latency records ----

TEST_F(PipelineTest, FailedPasteRecordsLatencyWithoutSuccess) {
    paste_succeeds_ = false;
    engine_->script({"今日は晴れ。"});
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);

    EXPECT_EQ(log_.statuses(), std::vector<std::string>{"error:貼り付けに失敗しました"});
    const auto records = pipeline->latency_log();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].success);
    // From the take's reported 2.0 seconds, not from its 160 samples.
    EXPECT_DOUBLE_EQ(records[0].record_duration_ms, 2000.0);
    EXPECT_DOUBLE_EQ(records[0].stt_elapsed_ms, 250.0);
    EXPECT_DOUBLE_EQ(records[0].paste_elapsed_ms, 12.0);
    EXPECT_DOUBLE_EQ(records[0].total_elapsed_ms, 40.0);
    // Characters, not bytes: the text takes 18 bytes in UTF-8.
    EXPECT_EQ(records[0].text_length, 6);
    // The figures count successful pastes alone, so a log holding one failed paste has no
    // statistics.
    EXPECT_FALSE(pipeline->get_latency_stats().has_value());
}

// Where the desktop offers no synthetic paste key, a paste that could only fill the clipboard
// says so instead of reporting a failure; where a key could be sent, a failure stays a failure.
TEST_F(PipelineTest, AFailedPasteWithoutAPasteKeySaysTheTextIsOnTheClipboard) {
    struct Case {
        std::optional<bool> keystroke_available;
        bool paste_succeeds;
        std::string status;
    };
    // The first and last rows have no paste key and differ in the result: the clipboard message
    // needs a failed paste, and a paste that succeeds is done either way. The third row leaves the
    // part out, which counts as having a key.
    for (const Case& c : {Case{false, false, "copied:今日は晴れ。"},
                          Case{true, false, "error:貼り付けに失敗しました"},
                          Case{std::nullopt, false, "error:貼り付けに失敗しました"},
                          Case{false, true, "done:今日は晴れ。"}}) {
        keystroke_available_ = c.keystroke_available;
        paste_succeeds_ = c.paste_succeeds;
        engine_->script({"今日は晴れ。"});
        // A new pipeline for each row, because make() fixes whether the part is given, and because
        // each latency log must start empty.
        const auto pipeline = make();
        dictate(*pipeline, SPOKEN);
        EXPECT_EQ(log_.statuses(), std::vector<std::string>{c.status}) << c.status;
        EXPECT_EQ(pipeline->latency_log().size(), 1u);
    }
}

TEST_F(PipelineTest, LatencyStatsOverTwentyDictations) {
    const auto pipeline = make();
    // Totals 1..20 ms in a scrambled order.
    for (int total : {7, 3, 19, 1, 12, 20, 5, 16, 9, 2, 14, 18, 4, 11, 8, 17, 6, 13, 10, 15}) {
        // Nothing else moves the clock, so this becomes the total time of the next dictation.
        paste_advances_ = std::chrono::milliseconds(total);
        dictate(*pipeline, SPOKEN);
    }
    paste_succeeds_ = false;
    paste_advances_ = 500ms;
    dictate(*pipeline, SPOKEN);  // ignored by the figures

    const auto stats = pipeline->get_latency_stats();
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->count, 20);
    // With totals 1 to 20 the middle falls between 10 and 11, and the upper one is taken, not the
    // mean 10.5. In the same way p95 is a measured total, the 19th of 20, with nothing
    // interpolated.
    EXPECT_DOUBLE_EQ(stats->p50, 11.0);
    EXPECT_DOUBLE_EQ(stats->p95, 19.0);
    EXPECT_DOUBLE_EQ(stats->min, 1.0);
    EXPECT_DOUBLE_EQ(stats->max, 20.0);
    EXPECT_DOUBLE_EQ(stats->avg, 10.5);
    // The failed paste is logged too: 21 entries, of which the figures use 20. Its 500 ms would
    // otherwise show up as the maximum.
    EXPECT_EQ(pipeline->latency_log().size(), 21u);
}

TEST_F(PipelineTest, LatencyStatsOfOneDictationAndOfNone) {
    const auto pipeline = make();
    EXPECT_FALSE(pipeline->get_latency_stats().has_value());
    paste_advances_ = 37ms;
    dictate(*pipeline, SPOKEN);
    const auto stats = pipeline->get_latency_stats();
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->count, 1);
    // With a single entry each percentile has to land on that entry, which guards the index
    // arithmetic at its smallest size.
    for (double figure : {stats->p50, stats->p95, stats->min, stats->max, stats->avg}) {
        EXPECT_DOUBLE_EQ(figure, 37.0);
    }
}

// ---- the request ----

TEST_F(PipelineTest, SendsTheLanguageUnlessAuto) {
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);
    // Changed on a living pipeline: the language is read for each dictation and not kept from the
    // start.
    settings_.put("stt_language", "auto");
    dictate(*pipeline, SPOKEN);
    settings_.put("stt_language", "en");
    dictate(*pipeline, SPOKEN);

    const auto requests = engine_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].language, std::optional<std::string>("ja"));
    EXPECT_EQ(requests[1].language, std::nullopt);
    EXPECT_EQ(requests[2].language, std::optional<std::string>("en"));
    EXPECT_EQ(requests[0].prompt, "Mirelo");
}

// The engine hears the take's own samples; the upload format is no business of the pipeline
// (the cloud engine encodes, tests/integration/stt/upload_http_test.cpp), so no setting of it
// changes what the engine receives.
TEST_F(PipelineTest, HandsTheEngineTheTakesSamplesWhateverTheUploadFormat) {
    const auto pipeline = make();
    for (const char* format : {"wav", "flac", "opus"}) {
        settings_.put("upload_format", format);
        dictate(*pipeline, SPOKEN);
    }
    const auto requests = engine_->requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.samples, recorded_samples());
    }
    EXPECT_EQ(pasted_, (std::vector<std::string>{"テスト", "テスト", "テスト"}));
}

// A take written to its file while it was recorded reaches the engine from the file.
TEST_F(PipelineTest, ATakeWrittenWhileRecordedIsHeardFromItsFile) {
    const auto pipeline = make();
    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                       ("pipeline_take_" + std::to_string(::getpid()) + ".wav");
    ScriptedTake take = SPOKEN;
    take.file = file;
    dictate(*pipeline, take);
    const auto requests = engine_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].samples, recorded_samples());
    EXPECT_EQ(pasted_, std::vector<std::string>{"テスト"});
    std::filesystem::remove(file);
}

// A take that could not be written to the disk still becomes text, and once its outcome shows,
// the user learns that it lives in memory only; a failure tells it too, after its own message.
TEST_F(PipelineTest, ATakeKeptInMemoryOnlySaysSoAfterItsOutcome) {
    const auto pipeline = make();
    ScriptedTake take = SPOKEN;
    take.not_saved = "recordings/x.wav: No space left on device";
    dictate(*pipeline, take);
    const std::vector<std::string> delivered = log_.take();
    const auto done = std::find(delivered.begin(), delivered.end(), "done:テスト");
    const auto told = std::find(delivered.begin(), delivered.end(),
                                "not_saved:recordings/x.wav: No space left on device");
    // Both must be found before they are compared: a missing notice would be end(), which sorts
    // after the outcome and would pass the order check.
    ASSERT_NE(done, delivered.end());
    ASSERT_NE(told, delivered.end());
    EXPECT_LT(done, told) << "the outcome shows first";
    engine_->script({"", std::string("Connection error.")});
    dictate(*pipeline, take);
    const auto events = log_.take();
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         std::string("not_saved:recordings/x.wav: No space left on device")),
              1)
        << "the failed take";
    // The same take, now saved: the notice belongs to one take and must not stick to the pipeline.
    take.not_saved = nullptr;
    dictate(*pipeline, take);
    for (const std::string& event : log_.take()) {
        EXPECT_NE(event.rfind("not_saved:", 0), 0u) << "a take on the disk says nothing";
    }
}

TEST_F(PipelineTest, FailingRequestShowsItsTextResetsTheHotkeyAndResumesThePoll) {
    engine_->script({"", "Error code: 503 - busy"});
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);

    // The poll stops on the press and starts again as the last event, after the error has been
    // shown. A failure that skipped the restart would leave the poll off.
    EXPECT_THAT(log_.take(), ElementsAre("poll_stop", "recording", "processing",
                                         "error:Error code: 503 - busy", "poll_start:3000"));
    EXPECT_EQ(resets_.load(), 1);
    EXPECT_EQ(audio_.cleanups(), 1);
    // Unlike a failed paste, a failed request leaves no latency record at all.
    EXPECT_TRUE(pipeline->latency_log().empty());
}

// Some services quote the key they were given; their answer reaches the log and the status
// window through the failure's text.
TEST_F(PipelineTest, AKeyQuotedInAFailureIsMaskedInTheLogAndTheStatusWindow) {
    // The stored key has spaces around it while the service quotes it without them, so masking has
    // to look for the trimmed key.
    settings_.put("groq_api_key", " gsk_quoted0123456789 ");
    engine_->script({"", R"(Error code: 401 - {"error":"Invalid API Key gsk_quoted0123456789"})"});
    const auto pipeline = make();
    testing::LogCapture capture;
    dictate(*pipeline, SPOKEN);

    EXPECT_THAT(log_.statuses(),
                ElementsAre(R"(error:Error code: 401 - {"error":"Invalid API Key ***"})"));
    // Searches for the start of the key, so a partly masked key fails as well.
    EXPECT_EQ(capture.text().find("gsk_quoted"), std::string::npos) << capture.text();
    EXPECT_TRUE(capture.contains("Invalid API Key ***"));
}

TEST_F(PipelineTest, PressAndReleaseOrderOfASuccessfulDictation) {
    const auto pipeline = make();
    engine_->script({"今日は晴れ。"});
    dictate(*pipeline, SPOKEN);

    EXPECT_THAT(log_.take(), ElementsAre("poll_stop", "recording", "processing",
                                         "done:今日は晴れ。", "poll_start:3000"));
    // One pair per dictation, as frequency and length: the higher, shorter beep comes first.
    EXPECT_THAT(beeps_, ElementsAre(std::make_pair(1000, 80), std::make_pair(800, 100)));
    EXPECT_EQ(engine_->warm_ups.load(), 1);
    EXPECT_THAT(pasted_, ElementsAre("今日は晴れ。"));
}

TEST_F(PipelineTest, NoBeepWithoutAudioFeedback) {
    settings_.put("enable_audio_feedback", false);
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);
    EXPECT_TRUE(beeps_.empty());
}

TEST_F(PipelineTest, FailedStartShowsItsTextAndResumesThePoll) {
    audio_.fail_next_start("Invalid device [PaErrorCode -9996]");
    const auto pipeline = make();
    pipeline->_on_hotkey_press();
    EXPECT_THAT(log_.take(), ElementsAre("poll_stop", "error:Invalid device [PaErrorCode -9996]",
                                         "poll_start:3000"));
    // Nothing was recorded: the dictation ends with the failure, not as a short take.
    pipeline->_on_hotkey_release();
    // No processing event here: the release ends at once with the remembered failure and starts
    // the poll again.
    EXPECT_THAT(log_.take(),
                ElementsAre("error:Invalid device [PaErrorCode -9996]", "poll_start:3000"));
    EXPECT_EQ(engine_->requests().size(), 0u);
    EXPECT_EQ(pipeline->low_input_count(), 1);
}

TEST_F(PipelineTest, ASecondReleaseForOneTakeLeavesTheOutcomeOfTheFirst) {
    engine_->script({"今日は晴れ。"});
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);
    // The fake now answers nothing_to_stop. Treated as a take without audio, that would add an
    // error, raise the low-input count and reset the hotkey, which the checks below rule out.
    pipeline->_on_hotkey_release();
    EXPECT_EQ(log_.statuses(), std::vector<std::string>{"done:今日は晴れ。"});
    EXPECT_EQ(pipeline->low_input_count(), 0);
    EXPECT_EQ(resets_.load(), 0);
}

// ---- the focus target ----

TEST_F(PipelineTest, ActivatesThePressTargetBeforeThePaste) {
    focus_at_press_ = 0x2a00007;
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);
    EXPECT_THAT(restored_, ElementsAre(0x2a00007u));
    // The fake reported a successful activation, and the pipeline then gives the window 120 ms
    // before it pastes.
    EXPECT_THAT(slept_, ElementsAre(120ms));
    EXPECT_EQ(pasted_.size(), 1u);
}

TEST_F(PipelineTest, FailedActivationStillPastes) {
    focus_at_press_ = 0x2a00007;
    restore_fails_ = true;
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);
    // The activation threw, so there is no window change to wait for; the text is still pasted.
    EXPECT_TRUE(slept_.empty());
    EXPECT_EQ(pasted_.size(), 1u);
}

TEST_F(PipelineTest, NoTargetNoActivation) {
    // focus_at_press_ is 0 here, which stands for no target: the pipeline must not try to activate
    // it.
    const auto pipeline = make();
    dictate(*pipeline, SPOKEN);
    EXPECT_TRUE(restored_.empty());
    EXPECT_TRUE(slept_.empty());
}

// ---- overlapping dictations on real threads ----

TEST_F(PipelineTest, FailingFirstDictationDoesNotCutTheSecond) {
    engine_->script({"", "Error code: 500 - down", true});
    engine_->script({"二回目です。"});
    const auto pipeline = make(/*threaded=*/true);

    audio_.script(SPOKEN);
    pipeline->_on_hotkey_press();
    pipeline->_on_hotkey_release();
    // Makes sure the first worker has taken the gated answer. Without it the second dictation
    // could take that answer instead, and the test would depend on thread timing.
    ASSERT_TRUE(engine_->wait_for_requests(1));  // the first worker waits for the service

    audio_.script(SPOKEN);
    pipeline->_on_hotkey_press();  // the second take starts meanwhile
    // Kept to show later that the same take is still running, not one that was stopped and started
    // again.
    const std::uint64_t second_take = audio_.take_id();
    engine_->open_gate();  // the first request fails now
    // Returns although the second take is still being recorded: idle means no worker is left, not
    // that the microphone is off.
    ASSERT_TRUE(pipeline->wait_until_idle(5s));

    EXPECT_TRUE(audio_.is_recording()) << "the second take was stopped";
    EXPECT_EQ(audio_.take_id(), second_take);
    // A failed request with no other take running cleans up the capture once and resets the hotkey
    // once. Here both must be skipped, because they would hit the take in progress.
    EXPECT_EQ(audio_.cleanups(), 0);
    EXPECT_EQ(resets_.load(), 0) << "the second take's hotkey state was forgotten";

    pipeline->_on_hotkey_release();
    ASSERT_TRUE(pipeline->wait_until_idle(5s));
    EXPECT_THAT(pasted_, ElementsAre("二回目です。"));
    const auto statuses = log_.statuses();
    EXPECT_THAT(statuses, ElementsAre("error:Error code: 500 - down", "done:二回目です。"));
}

TEST_F(PipelineTest, WorkerOutlivesThePipelineOwner) {
    // An empty text with no failure, held at the gate: once let go, the worker ends without a
    // paste.
    engine_->script({"", std::nullopt, true});
    std::weak_ptr<DictationPipeline> weak;
    {
        // The inner scope drops the test's own reference while the request is held, so what keeps
        // the pipeline alive afterwards is the worker.
        auto pipeline = make(/*threaded=*/true);
        weak = pipeline;
        dictate(*pipeline, SPOKEN);
        ASSERT_TRUE(engine_->wait_for_requests(1));
    }
    EXPECT_FALSE(weak.expired()) << "the worker holds the pipeline";
    engine_->open_gate();
    // Up to 250 * 20 ms = 5 s for the worker to finish and let go. The wait also protects the
    // fixture, whose engine, settings and bridge the worker still uses.
    for (int i = 0; i < 250 && !weak.expired(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace mirelo
