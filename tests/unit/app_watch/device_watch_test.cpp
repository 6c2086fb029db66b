// The device and listener watch over fakes: a scripted device inventory, a recording tray and a
// real settings store in a temporary directory (the watch saves through it).
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/device_watch.h"
#include "app/signal_bridge.h"
#include "support/fake_secret_store.h"
#include "support/log_capture.h"
#include "unit/audio/audio_test_rig.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;

// Scripted inventory for the watch. Tests change its public fields between polls, and the next
// call sees the new values, so a plug or unplug is just an assignment to current.
class FakeDevices : public DeviceCatalogue {
  public:
    std::vector<DeviceRecord> get_devices(bool /*refresh*/) override {
        // Counted before the failure check, so an enumeration that throws is counted too. An
        // unchanged count therefore proves the watch never asked for the list.
        ++enumerations;
        if (failure) {
            throw std::runtime_error(*failure);
        }
        return current;
    }
    std::string device_key(const std::string& name) override {
        if (during_lookup) {
            // What a nested event loop inside the poll may run; once.
            const std::function<void()> nested = std::exchange(during_lookup, nullptr);
            nested();
        }
        const auto found = keys.find(name);
        // A name without an entry is its own key. Mapping only "USB Mic A (hw:2,0)" to "USB Mic A"
        // is thus enough to make the two names match.
        return found == keys.end() ? name : found->second;
    }
    std::string get_last_device_name() const override { return last_label; }
    bool is_recording() const override { return recording; }
    bool has_default_input() override { return default_input; }

    std::vector<DeviceRecord> current;
    std::map<std::string, std::string> keys;  // canonical keys; a name not here is its own key
    std::string last_label = "default";
    bool recording = false;
    bool default_input = false;
    // While set, each get_devices call throws this text. Tests set it after the watch is built so
    // that the initial list is still read.
    std::optional<std::string> failure;
    int enumerations = 0;
    std::function<void()> during_lookup;
};

struct Prompt {
    std::string title;
    std::string message;
    std::string switch_label;
    // False when the switch button itself opens the settings, as in MANY.
    bool allow_open_settings;
    // Memberwise comparison includes the message, so a wrong device name in the prompt text fails
    // a test even when title and label agree.
    bool operator==(const Prompt&) const = default;
};
// GoogleTest finds this by argument-dependent lookup. It leaves the message out, so two prompts
// that differ only there print alike in a failure report.
void PrintTo(const Prompt& p, std::ostream* out) {
    *out << "{" << p.title << " | " << p.switch_label << " | " << p.allow_open_settings << "}";
}

// Records what the watch shows and plays the user. Answers are the strings "switch", "settings"
// and "keep", taken from a queue in the order the prompts appear.
class FakeUi : public WatchUi {
  public:
    void show_settings() override { ++settings_opened; }
    void refresh_settings_window() override { ++refreshes; }
    std::string prompt_microphone_switch(const std::string& title, const std::string& message,
                                         const std::string& switch_label,
                                         bool allow_open_settings) override {
        // Recorded before the hook runs, so a prompt whose handling throws or re-enters the poll
        // is still in the list.
        prompts.push_back({title, message, switch_label, allow_open_settings});
        if (during_prompt) {
            during_prompt();
        }
        if (answers.empty()) {
            // With no scripted answer the user declines, so tests that only count prompts need not
            // queue one.
            return "keep";
        }
        const std::string answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void set_status_error(const std::string& message) override { errors.push_back(message); }
    void set_engine_name(const std::string& name) override { engine_names.push_back(name); }
    void show_warning_balloon(const std::string& title, const std::string&, int ms) override {
        // Title and duration are joined into one string, for example "title/10000". The balloon's
        // body is dropped and cannot be checked through this list.
        balloons.push_back(title + "/" + std::to_string(ms));
    }

    // Runs while the prompt counts as open, in place of the nested event loop of a real dialog. It
    // stays set, so each later prompt runs it again.
    std::function<void()> during_prompt;
    int settings_opened = 0;
    int refreshes = 0;
    std::deque<std::string> answers;
    std::vector<Prompt> prompts;
    std::vector<std::string> errors;
    std::vector<std::string> engine_names;
    std::vector<std::string> balloons;
};

// An engine that is told apart by its name alone: "Old" is in the slot from the start and "New" is
// what a rebuild makes.
class NamedEngine : public STTEngine {
  public:
    explicit NamedEngine(std::string name) : name_(std::move(name)) {}
    Transcription transcribe(std::span<const std::int16_t>, const std::optional<std::string>&,
                             const std::string&) override {
        return {};
    }
    std::string get_name() const override { return name_; }

  private:
    std::string name_;
};

const DeviceRecord MIC_A{0, "USB Mic A"};
const DeviceRecord MIC_B{1, "Headset B"};
const DeviceRecord MIC_C{2, "Webcam C"};

// Owns everything the watch points to. Each test keeps its watch in a local variable, so the watch
// is gone before these members are destroyed.
class WatchTest : public ::testing::Test {
  protected:
    // The process id and the test name keep the settings directories of tests running in parallel
    // processes apart.
    WatchTest()
        : dir_(fs::temp_directory_path() /
               ("mirelo_watch_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          settings_(secrets_, dir_) {
        engine_.set(std::make_shared<NamedEngine>("Old"));
    }
    ~WatchTest() override { fs::remove_all(dir_); }

    // The inventory is set before the watch is built because construction takes it as the
    // baseline. Later polls compare with this list, and known_devices() returns it until a change
    // is accepted.
    std::unique_ptr<DeviceWatch> make(std::vector<DeviceRecord> initial) {
        devices_.current = std::move(initial);
        return make_over(devices_);
    }
    // Takes the catalogue separately so that one test can put the real one in place of the fake.
    // The watch keeps only a pointer, so the catalogue must outlive it.
    std::unique_ptr<DeviceWatch> make_over(DeviceCatalogue& devices) {
        WatchParts parts;
        parts.settings = &settings_;
        parts.devices = &devices;
        parts.ui = &ui_;
        parts.engine = &engine_;
        // The failure text is read when the engine is built, not when the watch is, so a test can
        // make a later rebuild fail.
        parts.make_engine = [this] {
            if (engine_failure_) {
                throw std::runtime_error(*engine_failure_);
            }
            return std::make_shared<NamedEngine>("New");
        };
        // The listener callbacks read the fixture's flags at each call, which lets one watch see
        // the listener die, pause and resume.
        parts.listener.is_paused = [this] { return listener_paused_; };
        parts.listener.is_alive = [this] { return listener_alive_; };
        parts.listener.restart_if_dead = [this] { ++listener_restarts_; };
        parts.ax_is_trusted = [this](bool prompt) {
            // Keeps the argument of each call, so a test can check that the watch asked for the
            // system's permission prompt and not just for the state.
            trust_prompts_.push_back(prompt);
            return trusted_;
        };
        return std::make_unique<DeviceWatch>(std::move(parts));
    }

    void set_microphone(const Json& value) { settings_.batch_update(Json{{"microphone", value}}); }
    // An unset value and a stored null both read as null here, which stands for the system's
    // default device.
    Json microphone() const { return settings_.get("microphone", nullptr); }

    // The watch's INFO lines (the WARNING and DEBUG ones are checked where they matter).
    std::vector<std::string> info_lines() const {
        // The filter on logger name and level lets tests compare the complete list of INFO lines,
        // so an extra or repeated line fails them as well.
        std::vector<std::string> result;
        for (const auto& line : log_.records()) {
            if (line.logger == "Mirelo" && line.level == spdlog::level::info) {
                result.push_back(line.message);
            }
        }
        return result;
    }

    // Declaration order matters: settings_ is built from secrets_ and dir_, so both must stay
    // above it.
    fs::path dir_;
    LogCapture log_;
    std::shared_ptr<testing::FakeSecretStore> secrets_ =
        std::make_shared<testing::FakeSecretStore>();
    SettingsManager settings_;
    FakeDevices devices_;
    FakeUi ui_;
    EngineSlot engine_;
    std::optional<std::string> engine_failure_;
    bool listener_paused_ = false;
    bool listener_alive_ = true;
    int listener_restarts_ = 0;
    bool trusted_ = true;
    std::vector<bool> trust_prompts_;
};

// ---- the inventory poll ----

struct PollCase {
    const char* name;
    // Null for the default device, a string for a device name, or a number for the index form
    // found in older settings files.
    Json microphone;
    // For a setting stored by name, the watch takes this label as the selected device. With
    // "default" here, unplugging "USB Mic A" raises no prompt although the setting names it.
    std::string last_label;  // the device the last take ran on
    std::vector<DeviceRecord> initial;
    // One poll runs per entry. With A and B as the baseline, {A} then {A, B} first leaves a change
    // pending, then matches the baseline again, so nothing is asked. {B} twice confirms that A is
    // gone.
    std::vector<std::vector<DeviceRecord>> polls;
    // Names that share a key count as the same model. The key helps to find a renumbered device
    // but cannot tell two identical microphones apart.
    std::map<std::string, std::string> keys;
    std::vector<std::string> answers;
    std::vector<Prompt> prompts;
    // Can differ from the starting value even when the user answers "keep": following a renumbered
    // device needs no consent, so "USB Mic A" becomes "USB Mic A (hw:2,0)" either way.
    Json microphone_after;
    // The full list in order: one line with the added and removed names for a confirmed change,
    // then a remap line if the setting was moved.
    std::vector<std::string> info_lines;
    // Becomes 1 through the answer "settings", through "switch" on the prompt for several changes,
    // or through the check that finds no device left after a switch to the default.
    int settings_opened;
};
void PrintTo(const PollCase& c, std::ostream* out) {
    *out << c.name;
}

const Prompt NEW_B{"新しいマイクを検出しました",
                   "「Headset B」が接続されました。\nこのマイクに切り替えますか？",
                   "このマイクに切り替える", true};
// Used when more than one device is new. The switch button opens the settings here, so the answer
// "switch" raises settings_opened and leaves the microphone setting alone.
const Prompt MANY{"複数のマイク変更を検出しました",
                  "マイク構成が変わりました。設定画面で使用するマイクを確認しますか？",
                  "設定を開く", false};
// A renumbered device counts as newly added under its new name, so this prompt appears although
// the setting already follows the device.
const Prompt RENUMBERED_A{"新しいマイクを検出しました",
                          "「USB Mic A (hw:2,0)」が接続されました。\nこのマイクに切り替えますか？",
                          "このマイクに切り替える", true};
// The label depends on what remains: the name of the device offered as a replacement, or the
// return to the default when the list is empty.
Prompt lost_a(const std::string& label) {
    return {"マイクの切断を検出しました",
            "現在のマイク「USB Mic A」が見つかりません。\n切り替えますか？", label, true};
}

// Three slots of one model. The names differ only in the hw number, and TWIN_KEYS gives all three
// the same key.
const DeviceRecord TWIN_1{4, "Twin Mic: USB Audio (hw:1,0)"};
const DeviceRecord TWIN_2{5, "Twin Mic: USB Audio (hw:2,0)"};
const DeviceRecord TWIN_3{6, "Twin Mic: USB Audio (hw:3,0)"};
// Must stay below the three records: globals in one source file are initialised from top to
// bottom, and this map copies their names.
const std::map<std::string, std::string> TWIN_KEYS = {
    {TWIN_1.name, "twinmic:usbaudio#0"},
    {TWIN_2.name, "twinmic:usbaudio#0"},
    {TWIN_3.name, "twinmic:usbaudio#0"},
};
Prompt lost_twin_2(const std::string& label) {
    return {"マイクの切断を検出しました",
            "現在のマイク「Twin Mic: USB Audio (hw:2,0)」が見つかりません。\n切り替えますか？",
            label, true};
}

class PollTest : public WatchTest, public ::testing::WithParamInterface<PollCase> {};

// The setting, label, keys and answers are in place before the watch is built, so construction and
// polls see one consistent state.
TEST_P(PollTest, ActsOnChangesSeenTwice) {
    const PollCase& c = GetParam();
    set_microphone(c.microphone);
    devices_.last_label = c.last_label;
    devices_.keys = c.keys;
    ui_.answers.assign(c.answers.begin(), c.answers.end());
    const auto watch = make(c.initial);
    // Drops the lines logged so far, leaving only what the polls write for the exact comparison
    // below.
    log_.clear();

    for (const auto& inventory : c.polls) {
        devices_.current = inventory;
        watch->_poll_audio_devices();
    }
    EXPECT_EQ(ui_.prompts, c.prompts);
    EXPECT_EQ(microphone(), c.microphone_after);
    EXPECT_EQ(info_lines(), c.info_lines);
    EXPECT_EQ(ui_.settings_opened, c.settings_opened);
    // Each scenario has to end settled: no change waiting, no dialog flag left set, and the last
    // inventory accepted as the new baseline.
    EXPECT_FALSE(watch->device_change_pending());
    EXPECT_FALSE(watch->poll_dialog_active());
    EXPECT_EQ(watch->known_devices(), c.polls.back());
}

// The twin cases turn on whether a matching device is new. TWIN_1 was listed beside the selected
// TWIN_2, so when TWIN_2 goes, TWIN_1 is only offered as a replacement. If TWIN_3 appears as
// TWIN_2 goes, it is the one new device with that key and the setting follows it. If TWIN_1 and
// TWIN_3 are both new, there are two candidates and the setting stays.
INSTANTIATE_TEST_SUITE_P(
    Watch, PollTest,
    ::testing::Values(
        PollCase{"unplugged_and_back_within_one_poll",
                 nullptr,
                 "default",
                 {MIC_A, MIC_B},
                 {{MIC_A}, {MIC_A, MIC_B}},
                 {},
                 {},
                 {},
                 nullptr,
                 {},
                 0},
        PollCase{"new_microphone_prompts_on_the_second_poll_and_switch_stores_it",
                 nullptr,
                 "default",
                 {MIC_A},
                 {{MIC_A, MIC_B}, {MIC_A, MIC_B}},
                 {},
                 {"switch"},
                 {NEW_B},
                 "Headset B",
                 {"マイク構成が変化: added=['Headset B'] removed=[]"},
                 0},
        PollCase{"new_microphone_open_settings",
                 nullptr,
                 "default",
                 {MIC_A},
                 {{MIC_A, MIC_B}, {MIC_A, MIC_B}},
                 {},
                 {"settings"},
                 {NEW_B},
                 nullptr,
                 {"マイク構成が変化: added=['Headset B'] removed=[]"},
                 1},
        PollCase{"two_new_microphones_ask_for_the_settings",
                 nullptr,
                 "default",
                 {MIC_A},
                 {{MIC_A, MIC_B, MIC_C}, {MIC_A, MIC_B, MIC_C}},
                 {},
                 {"switch"},
                 {MANY},
                 nullptr,
                 {"マイク構成が変化: added=['Headset B', 'Webcam C'] removed=[]"},
                 1},
        PollCase{"unplugging_the_selected_one_offers_the_best_remaining",
                 "USB Mic A",
                 "USB Mic A",
                 {MIC_A, MIC_B},
                 {{MIC_B}, {MIC_B}},
                 {},
                 {"switch"},
                 {lost_a("Headset B に切り替える")},
                 "Headset B",
                 {"マイク構成が変化: added=[] removed=['USB Mic A']"},
                 0},
        PollCase{"unplugging_the_last_one_offers_the_default",
                 "USB Mic A",
                 "USB Mic A",
                 {MIC_A},
                 {{}, {}},
                 {},
                 {"switch"},
                 {lost_a("デフォルトに戻す")},
                 nullptr,
                 {"マイク構成が変化: added=[] removed=['USB Mic A']"},
                 1},  // the check after the switch finds no device at all
        PollCase{"unplugging_another_one_gives_only_the_change_line",
                 "USB Mic A",
                 "USB Mic A",
                 {MIC_A, MIC_B},
                 {{MIC_A}, {MIC_A}},
                 {},
                 {},
                 {},
                 "USB Mic A",
                 {"マイク構成が変化: added=[] removed=['Headset B']"},
                 0},
        PollCase{"selected_by_name_before_any_take_is_not_looked_for",
                 "USB Mic A",
                 "default",
                 {MIC_A, MIC_B},
                 {{MIC_B}, {MIC_B}},
                 {},
                 {},
                 {},
                 "USB Mic A",
                 {"マイク構成が変化: added=[] removed=['USB Mic A']"},
                 0},
        // The remap stores the name: an index means another device after the next
        // re-initialisation, and the settings window knows names only.
        PollCase{"a_renumbered_device_is_remapped_to_its_current_name",
                 "USB Mic A",
                 "USB Mic A",
                 {MIC_A, MIC_B},
                 {{MIC_B, {3, "USB Mic A (hw:2,0)"}}, {MIC_B, {3, "USB Mic A (hw:2,0)"}}},
                 {{"USB Mic A (hw:2,0)", "USB Mic A"}},
                 {"keep"},
                 {RENUMBERED_A},
                 "USB Mic A (hw:2,0)",
                 {"マイク構成が変化: added=['USB Mic A (hw:2,0)'] removed=['USB Mic A']",
                  "マイク番号の変化を再マップ: USB Mic A -> USB Mic A (hw:2,0)"},
                 0},
        PollCase{"an_index_setting_of_an_older_file_is_remapped_to_the_current_name",
                 0,
                 "default",
                 {MIC_A, MIC_B},
                 {{MIC_B, {3, "USB Mic A (hw:2,0)"}}, {MIC_B, {3, "USB Mic A (hw:2,0)"}}},
                 {{"USB Mic A (hw:2,0)", "USB Mic A"}},
                 {"keep"},
                 {RENUMBERED_A},
                 "USB Mic A (hw:2,0)",
                 {"マイク構成が変化: added=['USB Mic A (hw:2,0)'] removed=['USB Mic A']",
                  "マイク番号の変化を再マップ: USB Mic A -> USB Mic A (hw:2,0)"},
                 0},
        // Two microphones of one model share a key; the one still plugged in was listed before
        // and is never taken for the selected one.
        PollCase{"the_twin_of_the_unplugged_one_stays_unchosen_when_the_user_keeps",
                 TWIN_2.name,
                 TWIN_2.name,
                 {TWIN_1, TWIN_2, MIC_B},
                 {{TWIN_1, MIC_B}, {TWIN_1, MIC_B}},
                 TWIN_KEYS,
                 {"keep"},
                 {lost_twin_2("Twin Mic: USB Audio (hw:1,0) に切り替える")},
                 TWIN_2.name,
                 {"マイク構成が変化: added=[] removed=['Twin Mic: USB Audio (hw:2,0)']"},
                 0},
        PollCase{"the_twin_is_chosen_only_when_the_user_switches",
                 TWIN_2.name,
                 TWIN_2.name,
                 {TWIN_1, TWIN_2, MIC_B},
                 {{TWIN_1, MIC_B}, {TWIN_1, MIC_B}},
                 TWIN_KEYS,
                 {"switch"},
                 {lost_twin_2("Twin Mic: USB Audio (hw:1,0) に切り替える")},
                 TWIN_1.name,
                 {"マイク構成が変化: added=[] removed=['Twin Mic: USB Audio (hw:2,0)']"},
                 0},
        PollCase{
            "the_selected_twin_back_in_another_slot_is_followed_there",
            TWIN_2.name,
            TWIN_2.name,
            {TWIN_1, TWIN_2, MIC_B},
            {{TWIN_1, TWIN_3, MIC_B}, {TWIN_1, TWIN_3, MIC_B}},
            TWIN_KEYS,
            {"keep"},
            {{"新しいマイクを検出しました",
              "「Twin Mic: USB Audio (hw:3,0)」が接続されました。\nこのマイクに切り替えますか？",
              "このマイクに切り替える", true}},
            TWIN_3.name,
            {"マイク構成が変化: added=['Twin Mic: USB Audio (hw:3,0)'] "
             "removed=['Twin Mic: USB Audio (hw:2,0)']",
             "マイク番号の変化を再マップ: Twin Mic: USB Audio (hw:2,0) -> Twin Mic: USB Audio "
             "(hw:3,0)"},
            0},
        // Both twins back in new slots: which one is the selected one cannot be told.
        PollCase{"two_devices_like_the_selected_one_are_not_guessed",
                 TWIN_2.name,
                 TWIN_2.name,
                 {TWIN_2, MIC_B},
                 {{TWIN_1, TWIN_3, MIC_B}, {TWIN_1, TWIN_3, MIC_B}},
                 TWIN_KEYS,
                 {"keep"},
                 {MANY},
                 TWIN_2.name,
                 {"マイク構成が変化: added=['Twin Mic: USB Audio (hw:1,0)', 'Twin Mic: USB Audio "
                  "(hw:3,0)'] removed=['Twin Mic: USB Audio (hw:2,0)']"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A single differing poll only marks the change as pending. The baseline stays at A, so a device
// that drops out for a moment does not disturb the user.
TEST_F(WatchTest, FirstChangeOnlyWaitsForStability) {
    const auto watch = make({MIC_A});
    log_.clear();
    devices_.current = {MIC_A, MIC_B};
    watch->_poll_audio_devices();
    EXPECT_TRUE(watch->device_change_pending());
    EXPECT_THAT(watch->known_devices(), ElementsAre(MIC_A));
    EXPECT_TRUE(log_.has_prefix("マイク構成変化を検知。安定化待機中..."));
    // The waiting line is below INFO or at least not one of the INFO lines, so short drop-outs do
    // not fill the normal log.
    EXPECT_THAT(info_lines(), IsEmpty());
    EXPECT_EQ(ui_.refreshes, 0);
}

// Two polls with the same new list would normally confirm the change, so both must have been held
// back by the recording.
TEST_F(WatchTest, PollDoesNothingDuringARecordingOrAnOpenPrompt) {
    const auto watch = make({MIC_A});
    devices_.current = {MIC_A, MIC_B};
    devices_.recording = true;
    // Taken after the watch is built, because construction may enumerate as well. The equal count
    // shows that the poll returns before touching the audio devices during a take.
    const int before = devices_.enumerations;
    watch->_poll_audio_devices();
    watch->_poll_audio_devices();
    EXPECT_EQ(devices_.enumerations, before);
    EXPECT_FALSE(watch->device_change_pending());
}

// The exception must not leave the poll, which runs from a timer. The baseline survives, so a
// failed listing is not mistaken for every device being unplugged.
TEST_F(WatchTest, FailedEnumerationIsLoggedAndRetriedLater) {
    const auto watch = make({MIC_A});
    devices_.failure = "PortAudio not initialized";
    watch->_poll_audio_devices();
    EXPECT_TRUE(log_.has_prefix("マイク監視の再列挙に失敗: PortAudio not initialized"));
    EXPECT_THAT(watch->known_devices(), ElementsAre(MIC_A));
}

TEST_F(WatchTest, TickDuringAnOpenPromptReturnsAtOnce) {
    const auto watch = make({MIC_A});
    devices_.current = {MIC_A, MIC_B};
    watch->_poll_audio_devices();
    // Starts at -1 so that the later comparison with 0 also proves that the hook ran.
    int enumerations_inside = -1;
    ui_.during_prompt = [&] {
        EXPECT_TRUE(watch->poll_dialog_active());
        const int before = devices_.enumerations;
        watch->_poll_audio_devices();  // what the prompt's nested event loop may run
        enumerations_inside = devices_.enumerations - before;
    };
    // The second sight of the same list opens the prompt, and the hook then polls from inside it.
    // Without the guard that inner poll would enumerate and could stack a second dialog on the
    // first.
    watch->_poll_audio_devices();
    EXPECT_EQ(ui_.prompts.size(), 1u);
    EXPECT_EQ(enumerations_inside, 0);
    EXPECT_FALSE(watch->poll_dialog_active());
}

// The key lookup of the fake takes the place of that wait, since it too runs in the middle of
// handling a change.
TEST_F(WatchTest, TicksInsideTheRemapActOnTheChangeOnce) {
    // The save waits for the key store in a nested event loop, long enough for the poll timer to
    // fire twice: the first tick would see a change, the second would act on it.
    set_microphone("USB Mic A");
    devices_.last_label = "USB Mic A";
    const DeviceRecord renumbered{3, "USB Mic A (hw:2,0)"};
    // The old name has no entry and is its own key, so both names share the key "USB Mic A" and
    // the device at index 3 is recognised.
    devices_.keys = {{"USB Mic A (hw:2,0)", "USB Mic A"}};
    const auto watch = make({MIC_A, MIC_B});
    devices_.current = {MIC_B, renumbered};
    // First sight of the change. The hook is set only after this poll, so it fires in the poll
    // that acts.
    watch->_poll_audio_devices();
    log_.clear();

    int nested_ticks = 0;
    devices_.during_lookup = [&] {
        // Two ticks are the smallest number that could do harm: one to mark a change as pending
        // and one to confirm it. The counter lives outside the hook so the test can check that
        // both ran.
        for (; nested_ticks < 2; ++nested_ticks) {
            watch->_poll_audio_devices();
        }
    };
    watch->_poll_audio_devices();

    EXPECT_EQ(nested_ticks, 2);
    // One prompt, one change line and one remap line: the nested ticks neither repeated the work
    // nor disturbed the outer poll's state.
    EXPECT_THAT(ui_.prompts, ElementsAre(RENUMBERED_A));
    EXPECT_THAT(info_lines(),
                ElementsAre("マイク構成が変化: added=['USB Mic A (hw:2,0)'] removed=['USB Mic A']",
                            "マイク番号の変化を再マップ: USB Mic A -> USB Mic A (hw:2,0)"));
    EXPECT_EQ(microphone(), Json("USB Mic A (hw:2,0)"));
    EXPECT_FALSE(watch->device_change_pending());
    EXPECT_THAT(watch->known_devices(), ElementsAre(MIC_B, renumbered));

    // The guard ends with the poll: the next tick runs again.
    const int before = devices_.enumerations;
    watch->_poll_audio_devices();
    // Exactly one more enumeration: the guard was released, and the settled list needs no further
    // work.
    EXPECT_EQ(devices_.enumerations, before + 1);
}

// The dialog flag holds back later polls, so one left set after an exception would stop device
// monitoring for the rest of the run.
TEST_F(WatchTest, FailingPromptHandlingClearsTheDialogFlag) {
    const auto watch = make({MIC_A});
    devices_.current = {MIC_A, MIC_B};
    watch->_poll_audio_devices();
    ui_.during_prompt = [] { throw std::runtime_error("dialog failed"); };
    watch->_poll_audio_devices();
    EXPECT_FALSE(watch->poll_dialog_active());
    // The new list is not accepted until its handling has finished. Here B stays unknown, so a
    // later poll still sees it as a change.
    EXPECT_THAT(watch->known_devices(), ElementsAre(MIC_A));  // looked at again next time
}

// ---- the microphone check ----

struct CheckCase {
    const char* name;
    Json microphone;
    std::vector<DeviceRecord> devices;
    Json microphone_after;
    std::vector<std::string> status_errors;
    int settings_opened;
    // Compared as a prefix, so a case can leave out the variable end of a line.
    std::string logged;  // a line the check writes, or empty
    // Last and with a default, so that the many cases without shared keys can leave it out of
    // their initialiser.
    std::map<std::string, std::string> keys = {};
};
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckTest : public WatchTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, KeepsTheSavedMicrophoneMeaningful) {
    const CheckCase& c = GetParam();
    set_microphone(c.microphone);
    devices_.keys = c.keys;
    const auto watch = make(c.devices);
    // A single call is enough here: unlike the poll, the check acts on the first list it sees.
    watch->_startup_audio_health_check();
    EXPECT_EQ(microphone(), c.microphone_after);
    EXPECT_EQ(ui_.errors, c.status_errors);
    EXPECT_EQ(ui_.settings_opened, c.settings_opened);
    // An empty entry means that the log is not checked, not that the check must stay silent.
    if (!c.logged.empty()) {
        EXPECT_TRUE(log_.has_prefix(c.logged)) << c.logged;
    }
}

// An index is settled at once: with A and B present, 1 is stored as "Headset B", while 7 matches
// nothing and is reset to null with the settings opened. A missing name is kept, because the
// device may be plugged in again, and the user only gets a status message. A single device with
// the same key is followed, but two are left alone.
INSTANTIATE_TEST_SUITE_P(
    Watch, CheckTest,
    ::testing::Values(CheckCase{"default_device", nullptr, {MIC_A}, nullptr, {}, 0, ""},
                      CheckCase{"present_name", "USB Mic A", {MIC_A}, "USB Mic A", {}, 0, ""},
                      CheckCase{"index_becomes_a_name",
                                1,
                                {MIC_A, MIC_B},
                                "Headset B",
                                {},
                                0,
                                "マイク設定をインデックスから名前形式に移行: 1 -> Headset B"},
                      CheckCase{"missing_index_is_reset",
                                7,
                                {MIC_A, MIC_B},
                                nullptr,
                                {"マイク設定をリセットしました（設定で選び直してください）"},
                                1,
                                "保存済みマイク設定（インデックス）をリセット: 7"},
                      CheckCase{"absent_name_changes_nothing",
                                "Gone Mic",
                                {MIC_A},
                                "Gone Mic",
                                {"「Gone Mic」は現在接続されていません"},
                                0,
                                "保存済みマイク設定が無効（現在接続されていない可能性）: Gone Mic"},
                      // Moved to another slot while the program was not running.
                      CheckCase{"a_microphone_moved_before_the_start_is_found_by_its_key",
                                "USB Mic A",
                                {MIC_B, {3, "USB Mic A (hw:2,0)"}},
                                "USB Mic A (hw:2,0)",
                                {},
                                0,
                                "マイク番号の変化を再マップ: USB Mic A -> USB Mic A (hw:2,0)",
                                {{"USB Mic A (hw:2,0)", "USB Mic A"}}},
                      CheckCase{"two_devices_like_it_at_the_start_are_not_guessed",
                                TWIN_2.name,
                                {TWIN_1, TWIN_3},
                                TWIN_2.name,
                                {"「Twin Mic: USB Audio (hw:2,0)」は現在接続されていません"},
                                0,
                                "保存済みマイク設定が無効（現在接続されていない可能性）: ",
                                TWIN_KEYS},
                      CheckCase{"no_device_at_all",
                                "USB Mic A",
                                {},
                                "USB Mic A",
                                {"入力デバイスが見つかりません"},
                                1,
                                "入力デバイスが見つかりません。"}),
    [](const auto& info) { return std::string(info.param.name); });

// After start-up a device with the selected one's key that was there all along is its twin: the
// check after a settings change must not switch to it.
TEST_F(WatchTest, OnlyTheFirstCheckFollowsAMicrophoneByItsKey) {
    set_microphone(TWIN_2.name);
    devices_.keys = TWIN_KEYS;
    // Both twins are present, so the first check finds the saved name directly and has no need of
    // the key.
    const auto watch = make({TWIN_1, TWIN_2});
    watch->_startup_audio_health_check();
    EXPECT_THAT(ui_.errors, IsEmpty());

    // TWIN_1 is now the only device with the selected one's key. A first check would follow it.
    // This later one must leave the setting and report the missing name.
    devices_.current = {TWIN_1};
    watch->_on_settings_changed();
    EXPECT_EQ(microphone(), Json(TWIN_2.name));
    EXPECT_THAT(ui_.errors,
                ElementsAre("「Twin Mic: USB Audio (hw:2,0)」は現在接続されていません"));
}

// The same over the real catalogue and its ALSA names, PortAudio scripted below it: the moved
// microphone is recorded from under its new name; of two of the model, none is guessed.
TEST_F(WatchTest, OverTheRealCatalogueAMovedMicrophoneIsFollowedAndTwinsAreNotGuessed) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        Json microphone_after;
    };
    const std::vector<Case> cases = {
        {"moved from slot 1 to slot 3 before the start",
         {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "Twin Mic: USB Audio (hw:3,0)"},
         "Twin Mic: USB Audio (hw:3,0)"},
        {"two of the model, neither in the saved slot",
         {"Twin Mic: USB Audio (hw:2,0)", "Twin Mic: USB Audio (hw:3,0)"},
         "Twin Mic: USB Audio (hw:1,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so devices of the previous one do not remain in the list.
        testing::FakeAudioRig rig;
        for (const std::string& name : c.present) {
            rig.pa->devices.push_back(testing::fake_device(name));
        }
        // Saved again in each round, because the first case ends with the setting moved to slot 3.
        set_microphone("Twin Mic: USB Audio (hw:1,0)");
        AudioCapture audio(settings_, rig.options(true));
        AudioCaptureCatalogue catalogue(audio);
        // Declared after the capture and the catalogue, so it is destroyed before the objects it
        // points to.
        const auto watch = make_over(catalogue);
        watch->_startup_audio_health_check();
        EXPECT_EQ(microphone(), c.microphone_after);
        // Asks the capture itself which device it would open, so the test covers the recording and
        // not only the stored text.
        const std::optional<int> recorded_from =
            audio._resolve_device_by_name(microphone().get<std::string>());
        const bool moved = c.microphone_after != Json("Twin Mic: USB Audio (hw:1,0)");
        // The moved microphone is second in its list, hence index 1. In the twin case the saved
        // slot 1 name is absent and neither candidate may be picked, so there is no index.
        EXPECT_EQ(recorded_from, moved ? std::optional<int>(1) : std::nullopt)
            << "the moved microphone, or the default input";
    }
}

// An empty list with a working default input is a valid set-up while no microphone is named: no
// error, and no settings window.
TEST_F(WatchTest, OnlyTheSystemDefaultInputIsNotMissing) {
    // The list leaves out the sound server's own devices; the default device records anyway.
    devices_.default_input = true;
    const auto watch = make({});
    watch->_startup_audio_health_check();
    EXPECT_THAT(ui_.errors, IsEmpty());
    EXPECT_EQ(ui_.settings_opened, 0);
    set_microphone("Gone Mic");
    watch->_startup_audio_health_check();
    // With a named microphone the message is about that device, not about having no input at all,
    // because the default input still exists.
    EXPECT_THAT(ui_.errors, ElementsAre("「Gone Mic」は現在接続されていません"));
}

// The check handles the exception itself and leaves only a log line. A listing that failed says
// nothing about the microphone, so the user sees no status error.
TEST_F(WatchTest, FailedCheckIsAWarning) {
    const auto watch = make({MIC_A});
    devices_.failure = "boom";
    watch->_startup_audio_health_check();
    EXPECT_TRUE(log_.has_prefix("起動時マイク診断に失敗: boom"));
    EXPECT_THAT(ui_.errors, IsEmpty());
}

// The microphone's save writes the file; a key the credential store refuses is another failure
// and is named as such.
TEST_F(WatchTest, AKeyStoreFailureIsNotReportedAsALostMicrophone) {
    // The store refuses before the key is set, so the key is still waiting when the check saves
    // the microphone and fails again in that same save.
    secrets_->refuse_writes();
    settings_.batch_update({{"groq_api_key", "gsk_waiting_for_the_store"}});
    // An index gives the check something to save: 1 has to be turned into "Headset B".
    set_microphone(1);
    const auto watch = make({MIC_A, MIC_B});
    log_.clear();
    watch->_startup_audio_health_check();

    // The conversion holds although the save reported a failure, since that failure concerned only
    // the key.
    EXPECT_EQ(microphone(), "Headset B");
    EXPECT_FALSE(log_.has_prefix("マイク設定の保存に失敗"));
    EXPECT_TRUE(
        log_.has_prefix("マイク設定は保存しましたが、APIキーを保存できませんでした: APIキー "
                        "(groq_api_key) をキーストアに保存できませんでした"));

    // A file that cannot be written is the microphone's failure (a directory in the file's
    // place cannot be replaced, even by root).
    secrets_->refuse_writes(false);
    fs::remove(dir_ / "settings.json");
    // The inner directory makes the obstacle non-empty, so it cannot simply be replaced by a file.
    fs::create_directories(dir_ / "settings.json" / "inside");
    // Index 0 calls for another conversion. Without a value to convert the check would have no
    // reason to save and the failure would not show.
    set_microphone(0);
    log_.clear();
    watch->_startup_audio_health_check();
    EXPECT_TRUE(log_.has_prefix("マイク設定の保存に失敗: ")) << log_.text();
}

// Null gives "default" even though a last label exists. Index 1 gives the name from the list
// passed in. Index 5 is not in the list and falls back to the label of the last take. A name also
// gives that label, not the stored text.
TEST_F(WatchTest, SelectedNameFollowsTheSettingForm) {
    devices_.last_label = "RigMic";
    const auto watch = make({MIC_A, MIC_B});
    EXPECT_EQ(watch->_get_selected_device_name({MIC_A, MIC_B}), "default");
    set_microphone(1);
    EXPECT_EQ(watch->_get_selected_device_name({MIC_A, MIC_B}), "Headset B");
    set_microphone(5);
    EXPECT_EQ(watch->_get_selected_device_name({MIC_A, MIC_B}), "RigMic");
    set_microphone("USB Mic A");
    EXPECT_EQ(watch->_get_selected_device_name({MIC_A, MIC_B}), "RigMic");
}

// ---- settings changes ----

TEST_F(WatchTest, SettingsChangeRebuildsTheEngineAndChecksTheMicrophone) {
    set_microphone("Gone Mic");
    const auto watch = make({MIC_A});
    devices_.current = {MIC_A, MIC_B};
    watch->_on_settings_changed();
    EXPECT_EQ(engine_.get()->get_name(), "New");
    EXPECT_THAT(ui_.engine_names, ElementsAre("New"));
    EXPECT_THAT(ui_.errors, ElementsAre("「Gone Mic」は現在接続されていません"));
    // The new list becomes the baseline at once, without the two sightings a poll needs, so the
    // next poll does not report B as a change.
    EXPECT_THAT(watch->known_devices(), ElementsAre(MIC_A, MIC_B));
    EXPECT_THAT(info_lines(), ElementsAre("設定が変更されました。STTエンジンを再初期化します。",
                                          "新しいSTTエンジン: New"));
}

// A failed rebuild must leave a usable engine: the slot still holds "Old", and the error goes to
// the log instead of the caller.
TEST_F(WatchTest, FailedRebuildKeepsTheEngine) {
    const auto watch = make({MIC_A});
    engine_failure_ = "no curl";
    watch->_on_settings_changed();
    EXPECT_EQ(engine_.get()->get_name(), "Old");
    EXPECT_TRUE(log_.has_prefix("STTエンジン再初期化に失敗: no curl"));
}

// ---- accessibility and the listener ----

TEST_F(WatchTest, AccessibilityCheck) {
    const auto watch = make({MIC_A});
    watch->_startup_accessibility_check();
    // On Linux the log speaks of observing the keyboard, not of a Mac's permission.
    EXPECT_TRUE(log_.has_prefix("キーボードの入力監視: OK"));
    EXPECT_FALSE(log_.has_prefix("アクセシビリティ権限"));
    EXPECT_THAT(ui_.balloons, IsEmpty());

    trusted_ = false;
    watch->_startup_accessibility_check();
    EXPECT_TRUE(log_.has_prefix("キーボードの入力を監視できません。ホットキーは使用できません。"));
    EXPECT_THAT(ui_.balloons, ElementsAre("Mirelo - ホットキーを使用できません/10000"))
        << "a Linux desktop has no accessibility switch to point at";
    // Each check asks with the prompt enabled, whether or not access turns out to be granted.
    EXPECT_THAT(trust_prompts_, ElementsAre(true, true));
}

// The watchdog restarts only a listener that is dead and not paused. A paused one may be stopped
// on purpose, and restarting it would undo the pause.
TEST_F(WatchTest, ListenerWatchdog) {
    const auto watch = make({MIC_A});
    watch->_check_hotkey_listener();
    EXPECT_EQ(listener_restarts_, 0);
    listener_alive_ = false;
    listener_paused_ = true;
    watch->_check_hotkey_listener();
    EXPECT_EQ(listener_restarts_, 0);
    listener_paused_ = false;
    watch->_check_hotkey_listener();
    // The same dead listener is restarted as soon as the pause ends, on the next check and without
    // any other trigger.
    EXPECT_EQ(listener_restarts_, 1);
    EXPECT_TRUE(log_.has_prefix("ホットキーリスナーが停止しています。再起動を試みます。"));
}

// ---- timers ----

TEST_F(WatchTest, TimersAndTheBridge) {
    const auto watch = make({MIC_A});
    SignalBridge bridge;
    watch->connect_bridge(bridge);
    // Building the watch and connecting the bridge must not start polling. That is left to
    // start().
    EXPECT_FALSE(watch->audio_device_timer().isActive());
    watch->start();
    EXPECT_EQ(watch->audio_device_timer().interval(), 3000);
    EXPECT_EQ(watch->hotkey_watchdog_timer().interval(), 15000);
    EXPECT_TRUE(watch->hotkey_watchdog_timer().isActive());

    // The assertion right after the signal relies on the slot running inside the emit, as a direct
    // connection within one thread does.
    Q_EMIT bridge.timer_stop_requested();
    EXPECT_FALSE(watch->audio_device_timer().isActive());
    // The signal carries the interval in milliseconds, so whoever restarts the poll also sets its
    // rate.
    Q_EMIT bridge.timer_start_requested(3000);
    EXPECT_TRUE(watch->audio_device_timer().isActive());
    EXPECT_EQ(watch->audio_device_timer().interval(), 3000);
}

}  // namespace
}  // namespace mirelo
