// Real PortAudio streams over the PulseAudio rig: whatever is played into the null sink
// "rig_mic" is what its monitor, the default source, records.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "audio/audio_capture.h"
#include "support/fake_settings.h"
#include "support/x11_display.h"

// WORKAROUND: the initialisers of ALSA plugin libraries that snd_dlopen loads (and later unloads)
// allocate memory that is never freed. Once unloaded, LeakSanitizer cannot name them, and the
// fast unwinder stops in them: the slow unwinder reaches snd_dlopen, which the suppression names.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:snd_dlopen\n";
}

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a program to its end; true when it exited with status 0.
bool run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Plays a file into the rig's sink on a thread of its own.
class Player {
  public:
    explicit Player(fs::path file)
        : thread_([file = std::move(file)] {
              const char* sink = std::getenv("MIRELO_RIG_SINK");
              run({"paplay", std::string("--device=") + (sink ? sink : "rig_mic"), file.string()});
          }) {}
    ~Player() { thread_.join(); }

  private:
    std::thread thread_;
};

struct WavInfo {
    bool valid = false;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    std::size_t samples = 0;
};

WavInfo inspect(const WavBytes& wav) {
    WavInfo info;
    if (wav.size() < 44) {
        return info;
    }
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, wav.data() + at, 4);
        return v;
    };
    const auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, wav.data() + at, 2);
        return v;
    };
    info.valid = std::memcmp(wav.data(), "RIFF", 4) == 0 &&
                 std::memcmp(wav.data() + 8, "WAVE", 4) == 0 &&
                 std::memcmp(wav.data() + 36, "data", 4) == 0 && u32(4) == wav.size() - 8 &&
                 u32(40) == wav.size() - 44 && u16(20) == 1;
    info.rate = u32(24);
    info.channels = u16(22);
    info.bits = u16(34);
    info.samples = (wav.size() - 44) / 2;
    return info;
}

// Suspends the rig's sink (its monitor is the microphone) while it lives: the stream stays open
// and delivers nothing, as a stalled device does.
class SuspendedMicrophone {
  public:
    SuspendedMicrophone() { suspended_ = run({"pactl", "suspend-sink", sink(), "1"}); }
    ~SuspendedMicrophone() { run({"pactl", "suspend-sink", sink(), "0"}); }
    bool suspended() const { return suspended_; }

  private:
    static std::string sink() {
        const char* name = std::getenv("MIRELO_RIG_SINK");
        return name ? name : "rig_mic";
    }
    bool suspended_ = false;
};

// Runs `work` on a thread of its own and waits for it at most `limit`; false when it was still
// running (the thread is then left to end on its own).
template <typename Work>
bool finishes_within(std::chrono::milliseconds limit, Work work) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        return false;
    }
    done.get();
    return true;
}

class PortAudioRig : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (std::getenv("PULSE_SERVER") == nullptr || std::getenv("MIRELO_RIG_SINK") == nullptr) {
            return;
        }
        speech_ =
            fs::temp_directory_path() / ("mirelo-speech-" + std::to_string(getpid()) + ".wav");
        run({"espeak-ng", "-v", "ja", "-w", speech_.string(),
             "こんにちは、今日は晴れです。録音のテストをしています。"});
    }
    static void TearDownTestSuite() {
        if (!speech_.empty()) {
            fs::remove(speech_);
        }
    }

    void SetUp() override {
        MIRELO_REQUIRE_ENV("PULSE_SERVER");
        MIRELO_REQUIRE_ENV("MIRELO_RIG_SINK");
        ASSERT_TRUE(fs::exists(speech_)) << "espeak-ng could not write the speech file";
    }

    static inline fs::path speech_;
    FakeSettings settings;
    std::shared_ptr<PortAudioRuntime> runtime = PortAudioRuntime::shared();
};

TEST_F(PortAudioRig, SpeechPlayedIntoTheVirtualMicrophoneGivesA16kMonoWav) {
    AudioCapture audio(settings);
    audio.start_recording();
    {
        Player player(speech_);
        std::this_thread::sleep_for(2200ms);
    }
    const RecordingResult result = audio.stop_recording();
    ASSERT_TRUE(result.audio) << "RMS " << audio.get_last_rms();
    const WavInfo info = inspect(*result.audio);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.rate, 16000u);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.bits, 16u);
    EXPECT_GT(result.duration, 2.0);
    // The duration also counts opening the stream through the sound server, which takes more
    // than half a second on a loaded machine; a wrong rate or channel count would be off by
    // seconds.
    EXPECT_NEAR(double(info.samples) / 16000.0, result.duration, 1.0);
    EXPECT_GT(audio.get_last_rms(), 1000.0);
    EXPECT_NE(audio.get_last_device_name().find("default -> "), std::string::npos)
        << audio.get_last_device_name();
    EXPECT_EQ(runtime->open_streams(), 0);
}

TEST_F(PortAudioRig, SilenceGivesNoAudioAndALowLevel) {
    AudioCapture audio(settings);
    audio.start_recording();
    std::this_thread::sleep_for(1000ms);
    const RecordingResult result = audio.stop_recording();
    EXPECT_FALSE(result.audio);
    EXPECT_GT(result.duration, 0.9);
    EXPECT_LT(audio.get_last_rms(), 100.0);
    // Blocks came, only quiet ones: a silent take, not a dead microphone.
    EXPECT_EQ(result.missing, MissingAudio::none);
}

TEST_F(PortAudioRig, AStartOnADeviceThatIsGoneReportsItsFailureAtTheStop) {
    // An index from an older settings file that no device has any more.
    settings.put("microphone", 4096);
    AudioCapture audio(settings);
    std::string failure;
    try {
        audio.start_recording();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_FALSE(failure.empty()) << "PortAudio opened a stream on device 4096";
    const RecordingResult result = audio.stop_recording();
    EXPECT_FALSE(result.audio);
    EXPECT_EQ(result.missing, MissingAudio::start_failed);
    EXPECT_EQ(result.start_error, failure);
    EXPECT_EQ(runtime->open_streams(), 0);
}

TEST_F(PortAudioRig, AListingWithReinitialisationSucceeds) {
    AudioCapture audio(settings);
    const int before = runtime->initialize_count();
    EXPECT_NO_THROW(audio.get_devices(true, /*force=*/true));
    EXPECT_EQ(runtime->initialize_count(), before + 1);
    const int devices = runtime->with_api([](PortAudioApi& api) { return api.device_count(); });
    EXPECT_GE(devices, 1) << "the ALSA pulse plugin should show PortAudio at least one device";
    // Nothing changed on the rig since, so an unforced refresh keeps PortAudio as it is.
    EXPECT_NO_THROW(audio.get_devices(true));
    EXPECT_EQ(runtime->initialize_count(), before + 1);
}

TEST_F(PortAudioRig, AReinitialisationAskedForDuringATakeWaitsAndTheStreamKeepsDelivering) {
    AudioCapture audio(settings);
    AudioCapture poller(settings);
    audio.start_recording();
    const int before = runtime->initialize_count();
    poller.get_devices(true, /*force=*/true);
    EXPECT_EQ(runtime->initialize_count(), before);
    {
        Player player(speech_);
        std::this_thread::sleep_for(2200ms);
    }
    const RecordingResult result = audio.stop_recording();
    ASSERT_TRUE(result.audio) << "RMS " << audio.get_last_rms();
    EXPECT_GT(audio.get_last_rms(), 1000.0);
    EXPECT_GT(inspect(*result.audio).samples, 16000u * 3 / 2);
    poller.get_devices(true, /*force=*/true);
    EXPECT_EQ(runtime->initialize_count(), before + 1);
}

TEST_F(PortAudioRig, CleanupDuringATakeClosesTheStream) {
    AudioCapture audio(settings);
    audio.start_recording();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runtime->open_streams(), 1);
    audio.cleanup();
    EXPECT_EQ(runtime->open_streams(), 0);
    EXPECT_TRUE(audio.is_recording());
    const int before = runtime->initialize_count();
    audio.get_devices(true, /*force=*/true);  // allowed again: no stream is open
    EXPECT_EQ(runtime->initialize_count(), before + 1);
    audio.stop_recording(true);
    EXPECT_FALSE(audio.is_recording());
}

TEST_F(PortAudioRig, ALevelOnlyTestMetersSpeechOnANamedDevice) {
    const auto names = runtime->with_api([](PortAudioApi& api) {
        std::vector<std::string> out;
        for (int i = 0; i < api.device_count(); ++i) {
            if (auto info = api.device_info(i); info && info->max_input_channels.value_or(0) > 0) {
                out.push_back(info->name.value_or(""));
            }
        }
        return out;
    });
    ASSERT_FALSE(names.empty());
    FakeSettings view;
    view.put("microphone", names.front());
    AudioCapture mic_test(view);
    mic_test.start_recording(/*capture_audio=*/false);
    double loudest = 0.0;
    {
        Player player(speech_);
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(100ms);
            loudest = std::max(loudest, mic_test.get_last_rms());
        }
    }
    const RecordingResult result = mic_test.stop_recording(/*discard=*/true);
    EXPECT_FALSE(result.audio);
    EXPECT_GT(loudest, 500.0);
    EXPECT_EQ(mic_test.get_last_device_name(), names.front());
}

TEST_F(PortAudioRig, AStalledMicrophoneEndsItsTakeWithoutAudioAndTheNextTakeStillRuns) {
    auto audio = std::make_shared<AudioCapture>(settings);
    {
        SuspendedMicrophone stalled;
        ASSERT_TRUE(stalled.suspended());
        // The device stalls for as long as it likes; the stops and starts below are bounded by
        // the capture itself, not by the device.
        for (int take = 0; take < 2; ++take) {
            RecordingResult result;
            ASSERT_TRUE(finishes_within(5s, [&] { audio->start_recording(); }))
                << "start " << take << " waits for the stalled device";
            std::this_thread::sleep_for(600ms);
            ASSERT_TRUE(finishes_within(5s, [&] { result = audio->stop_recording(); }))
                << "stop " << take << " waits for the stalled device";
            EXPECT_FALSE(result.audio);
            EXPECT_EQ(result.missing, MissingAudio::no_blocks) << "take " << take;
            EXPECT_FALSE(audio->is_recording());
        }
        ASSERT_TRUE(finishes_within(5s, [&] { audio.reset(); }))
            << "the capture's end waits for the stalled device";
    }
    // Once the device delivers again, a take records as before.
    AudioCapture after(settings);
    after.start_recording();
    {
        Player player(speech_);
        std::this_thread::sleep_for(2200ms);
    }
    const RecordingResult result = after.stop_recording();
    EXPECT_TRUE(result.audio) << "RMS " << after.get_last_rms();
}

}  // namespace
}  // namespace mirelo::testing
