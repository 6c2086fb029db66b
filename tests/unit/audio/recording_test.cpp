// Recording over the scripted stream: every outcome of a stop, the levels, the WAV bytes, the
// stream configuration and the start failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "support/upload_decoding.h"
#include "unit/audio/audio_test_rig.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;

// Each sample has the same value, so the RMS of the block is exactly the absolute value: a block
// of 1500 measures 1500.0, one of -32768 measures 32768.0. The level checks below rely on this to
// compare with plain numbers. For more than one channel the length counts samples, not frames:
// 1024 frames of 2 channels make 2048 values.
std::vector<std::int16_t> constant_block(std::int16_t value, int frames = BLOCK_SIZE,
                                         int channels = 1) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(frames * channels), value);
}

// Needs a WAV of at least HEADER_SIZE bytes: the subtraction is unsigned and a shorter input would
// wrap to a huge length. The tests therefore assert that the result has audio before they come
// here. The copy takes the samples in the byte order of the host.
std::vector<std::int16_t> samples_of(const WavBytes& wav) {
    std::vector<std::int16_t> out((wav.size() - wav::HEADER_SIZE) / 2);
    std::memcpy(out.data(), wav.data() + wav::HEADER_SIZE, out.size() * 2);
    return out;
}

// The order of the members matters. The options given to the capture hold a lambda that points
// into `rig`, and the capture is built over `settings`, so `audio` is declared last and is
// destroyed first, while both still exist.
class Recording : public ::testing::Test {
  protected:
    Recording() { rig.pa->devices = {fake_device("Microphone (Realtek(R) Audio)", 0, 2, 16000)}; }

    // Built on first use, so a test can change the settings or the scripted devices first, or put
    // a capture with its own options into `audio`. Later calls return the same object, which is
    // why a test can read the level or the label after take() has stopped. There is no lock around
    // the first call.
    AudioCapture& capture() {
        if (!audio) {
            audio = std::make_unique<AudioCapture>(settings, rig.options());
        }
        return *audio;
    }

    // Starts, waits for every scripted block, lets `length` pass and stops.
    RecordingResult take(std::chrono::microseconds length, bool discard = false,
                         bool capture_audio = true) {
        capture().start_recording(capture_audio);
        // The stop must not come before the scripted blocks, or the number of samples in the take
        // would depend on thread timing. An empty script waits for zero blocks and goes straight
        // on.
        EXPECT_TRUE(rig.pa->wait_delivered(static_cast<int>(rig.pa->stream_script.blocks.size())));
        // The clock stands still while the blocks arrive, so the take lasts exactly `length`
        // however long the wait really took. It has to move between the start and the stop, as the
        // duration is the difference of the two.
        rig.clock.advance(length);
        return capture().stop_recording(discard);
    }

    FakeAudioRig rig;
    FakeSettings settings;
    LogCapture log;
    std::unique_ptr<AudioCapture> audio;
};

TEST_F(Recording, StopWithoutAStartGivesNothing) {
    const RecordingResult result = capture().stop_recording();
    EXPECT_FALSE(result.audio);
    EXPECT_EQ(result.duration, 0.0);
    EXPECT_EQ(result.missing, MissingAudio::nothing_to_stop);
}

TEST_F(Recording, SixteenThousandMonoFramesGiveTheSameSamplesInAWav) {
    std::vector<std::int16_t> all;
    // The samples climb from -2000 to 1999 and start again every 4000, that is every four blocks.
    // Neighbouring blocks thus hold different values, and a block that is lost, repeated or
    // swapped with its neighbour breaks the comparison below.
    for (int b = 0; b < 16; ++b) {
        std::vector<std::int16_t> block(1000);
        for (int i = 0; i < 1000; ++i) {
            block[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>((b * 1000 + i) % 4000 - 2000);
        }
        all.insert(all.end(), block.begin(), block.end());
        rig.pa->stream_script.blocks.push_back(block);
    }
    const RecordingResult result = take(1s);
    ASSERT_TRUE(result.audio);
    const WavBytes& wav = *result.audio;
    // 16 blocks of 1000 samples at 2 bytes each are 32000 bytes, after a header of 44.
    ASSERT_EQ(wav.size(), 44u + 32000u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(samples_of(wav), all);
    EXPECT_DOUBLE_EQ(result.duration, 1.0);
    // After a kept take the level is that of the whole take, no longer that of the last block. The
    // two differ here: about 1155 over all samples, about 1527 over the last thousand.
    EXPECT_DOUBLE_EQ(capture().get_last_rms(), wav::rms(all));
    EXPECT_TRUE(log.has_prefix("録音終了 1.00秒, 16000 samples, RMS="));
    EXPECT_EQ(rig.runtime->open_streams(), 0);
}

// With a take file and an upload format the take reaches its file and its encoder while it is
// recorded; a take that is not kept (too short, silent) leaves no file.
TEST_F(Recording, ATakeIsWrittenToItsFileAndEncodedWhileItIsRecorded) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("recording_live_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::int16_t level;
        std::chrono::microseconds length;
        bool kept;
    };
    int n = 0;
    // Each rejected case fails for one reason only: the short one has the same samples as the
    // speech, the silent one has the same length. In the speech and short cases `level` is the
    // offset of the ramp, giving -2000 to 1999; a level of 0 gives plain zeros.
    for (const Case& c : {Case{"speech", 2000, 1s, true}, Case{"too short", 2000, 200ms, false},
                          Case{"silence", 0, 1s, false}}) {
        SCOPED_TRACE(c.name);
        // A new name for each case, so that no case can find the file of the one before it.
        const std::filesystem::path file = dir / ("take-" + std::to_string(++n) + ".wav");
        AudioCaptureOptions options = rig.options();
        options.take_file = [file] { return std::optional(file); };
        options.live_format = [] { return std::optional(upload::UploadFormat::flac); };
        AudioCapture live(settings, options);
        // The scripted PortAudio is shared by the cases; without the clear, the second one would
        // play 32 blocks instead of 16.
        rig.pa->stream_script.blocks.clear();
        std::vector<std::int16_t> all;
        for (int b = 0; b < 16; ++b) {
            std::vector<std::int16_t> block(1000);
            for (int i = 0; i < 1000; ++i) {
                block[static_cast<std::size_t>(i)] =
                    c.level == 0 ? 0 : static_cast<std::int16_t>((b * 1000 + i) % 4000 - c.level);
            }
            all.insert(all.end(), block.begin(), block.end());
            rig.pa->stream_script.blocks.push_back(block);
        }
        live.start_recording();
        ASSERT_TRUE(rig.pa->wait_delivered(16));
        // Before the stop, every block reaches the file.
        for (int i = 0; i < 200 && std::filesystem::file_size(file) < 44 + all.size() * 2; ++i) {
            // Delivery of a block does not mean that it has been written yet, so the size is
            // polled: up to 200 rounds of 10 ms, about two seconds of real time. The full size is
            // 44 + 32000 = 32044 bytes. The rig's clock does not move meanwhile, so the polling
            // adds nothing to the length of the take.
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(std::filesystem::file_size(file), 44 + all.size() * 2);
        rig.clock.advance(c.length);
        const RecordingResult result = live.stop_recording();
        // All samples were in the file just before the stop, so it is the stop that rejects the
        // take and removes the file.
        if (!c.kept) {
            EXPECT_FALSE(result.has_audio());
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        EXPECT_FALSE(result.audio) << "the file is the only copy";
        EXPECT_EQ(result.file, file);
        std::ifstream in(file, std::ios::binary);
        const WavBytes on_disk{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        EXPECT_EQ(on_disk, wav::wav_16k_mono(all));
        EXPECT_DOUBLE_EQ(live.get_last_rms(), wav::rms(all));
        ASSERT_TRUE(result.encoded);
        std::string error;
        const auto decoded = decode_flac(result.encoded->bytes, &error);
        ASSERT_TRUE(decoded) << error;
        // FLAC is lossless, so the decoded samples can be compared for equality with what was
        // played, not just for closeness.
        EXPECT_EQ(decoded->samples, all);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Recording, TheStreamOpensMonoAt16kWith1024FrameBlocks) {
    rig.pa->stream_script.blocks = {constant_block(500)};
    take(1s);
    ASSERT_EQ(rig.pa->opened.size(), 1u);
    // An empty device stands for the system default. The log line still names the device behind
    // it, after the arrow.
    EXPECT_EQ(rig.pa->opened[0].params.device, std::nullopt);
    EXPECT_EQ(rig.pa->opened[0].params.channels, 1);
    EXPECT_EQ(rig.pa->opened[0].params.sample_rate, 16000.0);
    EXPECT_EQ(rig.pa->opened[0].params.frames_per_buffer, 1024u);
    EXPECT_TRUE(
        log.has("録音開始 (device=default -> Microphone (Realtek(R) Audio), rate=16000Hz, "
                "ch=1)"));
}

struct StopCase {
    const char* what;
    std::chrono::microseconds length;
    std::int16_t level;
    int min_recording_ms;
    bool has_audio;
    const char* log_line;  // prefix
};

class StopOutcome : public Recording, public ::testing::WithParamInterface<StopCase> {};

// The length is judged by the clock, not by the number of samples. Two blocks are 2048 samples,
// only 128 ms of sound at 16 kHz, yet the case of exactly 300 ms is kept against a minimum of 300
// ms.
TEST_P(StopOutcome, DecidesWhetherTheTakeIsWorthSending) {
    const StopCase& c = GetParam();
    settings.put("min_recording_ms", c.min_recording_ms);
    rig.pa->stream_script.blocks = {constant_block(c.level), constant_block(c.level)};
    const RecordingResult result = take(c.length);
    EXPECT_EQ(result.audio.has_value(), c.has_audio) << c.what;
    EXPECT_NEAR(result.duration, std::chrono::duration<double>(c.length).count(), 1e-9) << c.what;
    EXPECT_EQ(result.missing, MissingAudio::none) << c.what;  // samples came, whatever they were
    EXPECT_TRUE(log.has_prefix(c.log_line)) << c.what;
}

// The cases sit on both sides of each limit, and both comparisons are strict: 299 ms is dropped
// and 300 ms kept, an RMS of 99 is dropped and 100 kept. Changing either to "less or equal" fails
// a case here. The prefixes also pin which of the two reasons is logged.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StopOutcome,
    ::testing::Values(
        StopCase{"299 ms against 300 ms is too short", 299ms, 2000, 300, false,
                 "Recording too short (299ms < 300ms), skipping."},
        StopCase{"300 ms exactly is long enough", 300ms, 2000, 300, true, "録音終了 0.30秒"},
        StopCase{"an RMS of exactly 100 is not silence", 1s, 100, 300, true, "録音終了"},
        StopCase{"an RMS of 99 is silence", 1s, 99, 300, false,
                 "Silence detected (RMS=99.0, samples=2048), skipping."},
        StopCase{"an all-zero take is silence", 1s, 0, 300, false,
                 "Silence detected (RMS=0.0, samples=2048), skipping."},
        StopCase{"the minimum comes from the setting", 400ms, 2000, 500, false,
                 "Recording too short (400ms < 500ms), skipping."}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Recording, AnAllZeroTakeLeavesALevelOfZero) {
    rig.pa->stream_script.blocks = {constant_block(0)};
    take(1s);
    EXPECT_EQ(capture().get_last_rms(), 0.0);
}

TEST_F(Recording, AMissingMinimumSettingMeans300Ms) {
    settings.erase("min_recording_ms");
    rig.pa->stream_script.blocks = {constant_block(2000)};
    EXPECT_FALSE(take(299ms).audio);
    EXPECT_TRUE(log.has("Recording too short (299ms < 300ms), skipping."));
}

// The stream opens and starts but never delivers. The duration is 0.0 although the clock moved by
// a second, and the reason is no_blocks, which lets a caller tell this from a stop with no start
// before it.
TEST_F(Recording, NoBlocksGiveNothingAndLevelZero) {
    const RecordingResult result = take(1s);
    EXPECT_FALSE(result.audio);
    EXPECT_EQ(result.duration, 0.0);
    EXPECT_EQ(result.missing, MissingAudio::no_blocks);
    EXPECT_EQ(capture().get_last_rms(), 0.0);
    EXPECT_TRUE(log.has("Recorded audio buffer is empty"));
}

// A discarded take skips the computation over all samples, so the level stays at the last block's
// 1500. Over both blocks it would be the root of (1000² + 1500²) / 2, about 1275.
TEST_F(Recording, DiscardGivesTheDurationAndKeepsTheLastBlockLevel) {
    rig.pa->stream_script.blocks = {constant_block(1000), constant_block(1500)};
    const RecordingResult result = take(700ms, /*discard=*/true);
    EXPECT_FALSE(result.audio);
    EXPECT_NEAR(result.duration, 0.7, 1e-9);
    EXPECT_DOUBLE_EQ(capture().get_last_rms(), 1500.0);
}

TEST_F(Recording, ALevelOnlyTakeKeepsNoSamplesButMetersEveryBlock) {
    rig.pa->stream_script.blocks = {constant_block(2500)};
    capture().start_recording(/*capture_audio=*/false);
    ASSERT_TRUE(rig.pa->wait_delivered(1));
    EXPECT_DOUBLE_EQ(capture().get_last_rms(), 2500.0);
    rig.clock.advance(2s);
    const RecordingResult result = capture().stop_recording(/*discard=*/true);
    EXPECT_FALSE(result.audio);
    EXPECT_NEAR(result.duration, 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(capture().get_last_rms(), 2500.0);
}

// A take without samples is not treated like one without blocks: its duration is still reported,
// while NoBlocksGiveNothingAndLevelZero gets 0.0 for the same second.
TEST_F(Recording, ALevelOnlyTakeGivesNoAudioEvenWithoutDiscard) {
    rig.pa->stream_script.blocks = {constant_block(2500)};
    const RecordingResult result = take(1s, false, /*capture_audio=*/false);
    EXPECT_FALSE(result.audio);
    EXPECT_NEAR(result.duration, 1.0, 1e-9);
}

struct VolumeCase {
    std::int16_t level;
    double volume;
};

class BlockVolume : public Recording, public ::testing::WithParamInterface<VolumeCase> {};

// The volume is rms / 3000 with a ceiling of 1: 1500 gives 0.5, 3000 gives 1.0, and 32768, which
// would be about 10.9, is cut to 1.0. The raw RMS in the input status is not capped. Both are read
// before the stop, while the take is running.
TEST_P(BlockVolume, ScalesTheBlockRmsBy3000AndCapsAtOne) {
    rig.pa->stream_script.blocks = {constant_block(GetParam().level)};
    capture().start_recording();
    ASSERT_TRUE(rig.pa->wait_delivered(1));
    EXPECT_DOUBLE_EQ(capture().get_current_volume(), GetParam().volume);
    EXPECT_DOUBLE_EQ(capture().get_input_status().rms, std::abs(double(GetParam().level)));
    EXPECT_TRUE(capture().get_input_status().recording);
    capture().stop_recording(true);
}

// -32768 is the value whose magnitude does not fit in 16 bits, and the sum of its squares over a
// block of 1024 does not fit in 32 bits, so this case catches arithmetic done in too narrow a
// type.
INSTANTIATE_TEST_SUITE_P(Levels, BlockVolume,
                         ::testing::Values(VolumeCase{1500, 0.5}, VolumeCase{3000, 1.0},
                                           VolumeCase{-32768, 1.0}, VolumeCase{0, 0.0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The second call must return before it resets anything: a real new take would open another
// stream, change the take id and set the level back to zero. The final stop shows that the samples
// of the first start are still there.
TEST_F(Recording, ASecondStartChangesNothing) {
    rig.pa->stream_script.blocks = {constant_block(1000)};
    capture().start_recording();
    ASSERT_TRUE(rig.pa->wait_delivered(1));
    const auto take = capture().take_id();
    capture().start_recording();
    EXPECT_EQ(rig.pa->opened.size(), 1u);
    EXPECT_EQ(capture().take_id(), take);
    EXPECT_DOUBLE_EQ(capture().get_last_rms(), 1000.0);
    rig.clock.advance(1s);
    EXPECT_TRUE(capture().stop_recording().audio);
}

// The fallback is silent for the caller: no exception, the default device is opened, and the label
// shows the device really used, not the name from the setting.
TEST_F(Recording, AMissingNamedDeviceRecordsFromTheDefaultDevice) {
    settings.put("microphone", "Unplugged USB Mic");
    rig.pa->stream_script.blocks = {constant_block(1000)};
    take(1s);
    ASSERT_EQ(rig.pa->opened.size(), 1u);
    EXPECT_EQ(rig.pa->opened[0].params.device, std::nullopt);
    EXPECT_EQ(capture().get_last_device_name(), "Microphone (Realtek(R) Audio)");
}

TEST_F(Recording, ANamedDeviceRecordsFromItsIndexAndIsLabelledByName) {
    // The fixture has already put one device at index 0, so this one gets index 1, the number
    // expected at the open.
    rig.pa->devices.push_back(fake_device("USB Mic (Blue)", 0, 1, 16000));
    settings.put("microphone", "USB Mic (Blue)");
    rig.pa->stream_script.blocks = {constant_block(1000)};
    take(1s);
    EXPECT_EQ(rig.pa->opened[0].params.device, 1);
    EXPECT_EQ(capture().get_last_device_name(), "USB Mic (Blue)");
}

TEST_F(Recording, TheLabelIsDefaultBeforeTheFirstTake) {
    EXPECT_EQ(capture().get_last_device_name(), "default");
    EXPECT_EQ(capture().get_input_status().device, "default");
    EXPECT_FALSE(capture().get_input_status().recording);
    // level_source() and input_status_source() return callables; the second pair of parentheses
    // calls them. They must give usable values even before a take.
    EXPECT_DOUBLE_EQ(capture().level_source()(), 0.0);
    EXPECT_EQ(capture().input_status_source()().device, "default");
}

// Three blocks are 3072 frames at 48 kHz; brought down to 16 kHz, a third of that, they leave 1024
// mono samples. The channels differ widely so that mixing would show: the average of 1200 and
// -7000 is -2900, while the left channel alone stays at 1200.
TEST_F(Recording, AStereoDeviceWithoutMonoRecordsTheLeftChannelAtItsOwnRate) {
    FakeDevice stereo = fake_device("Stereo Mic", 0, 2, 48000);
    stereo.supported_channels = {2};
    stereo.supported_rates = {48000};
    rig.pa->devices = {stereo};
    settings.put("microphone", "Stereo Mic");
    std::vector<std::int16_t> block(static_cast<std::size_t>(BLOCK_SIZE * 2));
    for (std::size_t f = 0; f < BLOCK_SIZE; ++f) {
        block[2 * f] = 1200;       // left
        block[2 * f + 1] = -7000;  // right
    }
    rig.pa->stream_script.blocks = std::vector(3, block);
    const RecordingResult result = take(1s);
    EXPECT_EQ(rig.pa->opened[0].params.channels, 2);
    EXPECT_EQ(rig.pa->opened[0].params.sample_rate, 48000.0);
    EXPECT_TRUE(log.has("Using device default sample rate: 48000Hz"));
    ASSERT_TRUE(result.audio);
    const auto samples = samples_of(*result.audio);
    EXPECT_EQ(samples.size(), 3u * BLOCK_SIZE / 3u);
    for (std::int16_t s : samples) {
        ASSERT_EQ(s, 1200);
    }
}

// The same device gives two answers. Without an index the rate is 16 kHz whatever the device
// supports; with index 0 the supported rates are consulted and the device's own 48 kHz is chosen.
TEST_F(Recording, TheDefaultDeviceIsOpenedAt16kEvenWhenItWantsAnotherRate) {
    FakeDevice picky = fake_device("Picky Mic", 0, 1, 48000);
    picky.supported_rates = {48000};
    rig.pa->devices = {picky};
    EXPECT_EQ(capture()._resolve_stream_sample_rate(std::nullopt, 1), 16000.0);
    EXPECT_EQ(capture()._resolve_stream_sample_rate(0, 1), 48000.0);
}

// Neither 16 kHz nor the device's own 44.1 kHz is accepted here. The answer is then 16 kHz with a
// log line, not an exception, so a device that really refuses that rate is noticed only when the
// stream is opened.
TEST_F(Recording, ARateNoOneAcceptsFallsBackTo16k) {
    FakeDevice picky = fake_device("Picky Mic", 0, 1, 44100);
    picky.supported_rates = {96000};
    rig.pa->devices = {picky};
    EXPECT_EQ(capture()._resolve_stream_sample_rate(0, 1), 16000.0);
    EXPECT_TRUE(log.has("Could not validate input sample rate; falling back to 16kHz."));
}

// Two channels are chosen only for the device that refuses mono but accepts stereo. Each doubtful
// case ends at one: a device that rejects every format, an index past the end of the list, no
// index, and no default input at all.
TEST_F(Recording, ChannelsFollowWhatTheDeviceAccepts) {
    FakeDevice mono_only = fake_device("A", 0, 2, 16000);
    FakeDevice stereo_only = fake_device("B", 0, 2, 16000);
    stereo_only.supported_channels = {2};
    FakeDevice broken = fake_device("C", 0, 1, 16000);
    broken.rejects = "Device unavailable";
    rig.pa->devices = {mono_only, stereo_only, broken};
    EXPECT_EQ(capture()._resolve_channels(0), 1);
    EXPECT_EQ(capture()._resolve_channels(1), 2);
    EXPECT_EQ(capture()._resolve_channels(2), 1);
    EXPECT_EQ(capture()._resolve_channels(9), 1);
    EXPECT_EQ(capture()._resolve_channels(std::nullopt), 1);
    rig.pa->default_input = std::nullopt;
    EXPECT_EQ(capture()._resolve_channels(std::nullopt), 1);
}

TEST_F(Recording, StatusFlagsAreLoggedAndTheBlockIsStillKept) {
    rig.pa->stream_script.blocks = {constant_block(1000), constant_block(1000)};
    // One status per block, in the same order: the first block is clean, the second carries
    // PortAudio's input overflow flag. Both must be in the result, 2048 samples.
    rig.pa->stream_script.status = {0, 2};
    const RecordingResult result = take(1s);
    EXPECT_TRUE(log.has("録音ストリーム状態: input overflow"));
    ASSERT_TRUE(result.audio);
    EXPECT_EQ(samples_of(*result.audio).size(), 2u * BLOCK_SIZE);
}

// ---- failed and slow starts ----

TEST_F(Recording, AFailedOpenRaisesAndLeavesTheCaptureIdle) {
    // A failed open is reported twice: as an exception to the caller of the start, and again
    // through the result of the next stop, where start_error holds the bare PortAudio text without
    // the prefix of the log line.
    rig.pa->fail_open = "Invalid sample rate";
    EXPECT_THROW(capture().start_recording(), PortAudioError);
    EXPECT_FALSE(capture().is_recording());
    EXPECT_TRUE(log.has("録音開始エラー: Invalid sample rate"));
    EXPECT_EQ(rig.runtime->open_streams(), 0);
    // The stop that follows tells the caller why nothing was recorded.
    const RecordingResult result = capture().stop_recording();
    EXPECT_FALSE(result.audio);
    EXPECT_EQ(result.duration, 0.0);
    EXPECT_EQ(result.missing, MissingAudio::start_failed);
    EXPECT_EQ(result.start_error, "Invalid sample rate");
}

// The remembered failure must not outlive the next good start. The last stop, with no take
// running, therefore answers nothing_to_stop and not start_failed.
TEST_F(Recording, ANewTakeForgetsTheLastStartFailure) {
    rig.pa->fail_open = "Invalid sample rate";
    EXPECT_THROW(capture().start_recording(), PortAudioError);
    rig.pa->fail_open.reset();
    rig.pa->stream_script.blocks = {constant_block(2000)};
    const RecordingResult spoken = take(1s);
    EXPECT_TRUE(spoken.audio);
    EXPECT_EQ(spoken.missing, MissingAudio::none);
    EXPECT_EQ(capture().stop_recording().missing, MissingAudio::nothing_to_stop);
}

// Here the open succeeds and only the start fails, so there is a stream to give back. Both counts
// must return to zero, that of the scripted PortAudio and that of the runtime; otherwise each
// failed attempt would leave a stream open.
TEST_F(Recording, AFailedStartClosesTheOpenedStream) {
    rig.pa->fail_start = "Device unavailable";
    EXPECT_THROW(capture().start_recording(), PortAudioError);
    EXPECT_EQ(rig.pa->open_now.load(), 0);
    EXPECT_EQ(rig.runtime->open_streams(), 0);
    EXPECT_FALSE(capture().is_recording());
}

TEST_F(Recording, AStopWaitingForAStartThatFailsGivesNothing) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the start inside PortAudio until the test lets it go. `entered` can be set only once,
    // so the hook must run for a single start; a second one would throw from set_value.
    rig.pa->on_start = [&] {
        entered.set_value();
        released.wait();
    };
    rig.pa->fail_start = "Device unavailable";
    std::thread starter([&] { EXPECT_THROW(capture().start_recording(), PortAudioError); });
    // Makes sure that the start is under way before the stop is issued. It also means that the
    // starter thread has already built the capture, so the two threads do not race in capture().
    entered.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { return capture().stop_recording(); });
    // Gives the stop time to reach its wait for the start. The result does not hang on it: a stop
    // that comes after the failure reports the same start_failed and error text, as the failed
    // open above shows.
    std::this_thread::sleep_for(50ms);
    release.set_value();
    const RecordingResult result = stopping.get();
    starter.join();
    EXPECT_FALSE(result.audio);
    EXPECT_EQ(result.duration, 0.0);
    EXPECT_EQ(result.missing, MissingAudio::start_failed);
    EXPECT_EQ(result.start_error, "Device unavailable");
    EXPECT_FALSE(capture().is_recording());
}

TEST_F(Recording, AStartUnfinishedWithinTheBoundTimesOutTheStop) {
    AudioCaptureOptions options = rig.options();
    options.ready_timeout = 100ms;
    // Set before anything calls capture(), which would otherwise build one with the default bound
    // of two seconds.
    audio = std::make_unique<AudioCapture>(settings, options);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    rig.pa->on_start = [&] {
        entered.set_value();
        released.wait();
    };
    rig.pa->stream_script.blocks = {constant_block(1000)};
    // This start ends normally, although the stop has given up on it. An exception leaving the
    // thread would end the whole test program.
    std::thread starter([&] { capture().start_recording(); });
    entered.get_future().wait();
    // The start is still held in on_start, so the stop can return only through its time bound. The
    // rig's clock is not moved here, so the bound does not depend on it.
    const RecordingResult result = capture().stop_recording();
    EXPECT_FALSE(result.audio);
    EXPECT_EQ(result.duration, 0.0);
    EXPECT_EQ(result.missing, MissingAudio::start_timed_out);
    EXPECT_TRUE(log.has("Stream initialization timeout"));
    EXPECT_FALSE(capture().is_recording());
    // The release has to come before the join, as the starter thread is waiting for it.
    release.set_value();
    starter.join();
    // The late stream runs with its blocks ignored until cleanup closes it.
    EXPECT_EQ(rig.runtime->open_streams(), 1);
    capture().cleanup();
    EXPECT_EQ(rig.runtime->open_streams(), 0);
    EXPECT_EQ(rig.pa->open_now.load(), 0);
}

TEST_F(Recording, TheDefaultBoundIsTwoSeconds) {
    EXPECT_EQ(AudioCaptureOptions{}.ready_timeout, 2000ms);
}

// Repeating the last block keeps the stream busy, so cleanup() runs while blocks still arrive; the
// wait for 3 with one block scripted proves that. Afterwards is_recording() is still true, so the
// flag says nothing about whether a stream is open.
TEST_F(Recording, CleanupClosesTheStreamButKeepsTheFlag) {
    rig.pa->stream_script.blocks = {constant_block(1000)};
    rig.pa->stream_script.repeat_last = true;
    rig.pa->stream_script.interval = 1ms;
    capture().start_recording();
    ASSERT_TRUE(rig.pa->wait_delivered(3));
    capture().cleanup();
    EXPECT_EQ(rig.pa->open_now.load(), 0);
    EXPECT_TRUE(capture().is_recording());
    EXPECT_EQ(rig.runtime->open_streams(), 0);
}

// An error while stopping must not skip the close, and neither may cost the user the samples
// already recorded. Both messages are logged, the audio is returned, and the runtime no longer
// counts the stream as open.
TEST_F(Recording, StopAndCloseErrorsAreLoggedAndIgnored) {
    rig.pa->stream_script.blocks = {constant_block(1000)};
    rig.pa->fail_stop = "Stream is stopped";
    rig.pa->fail_close = "Bad stream";
    EXPECT_TRUE(take(1s).audio);
    EXPECT_TRUE(log.has("ストリーム stop 例外を無視: Stream is stopped"));
    EXPECT_TRUE(log.has("ストリーム close 例外を無視: Bad stream"));
    EXPECT_EQ(rig.runtime->open_streams(), 0);
}

// The discarded first take leaves a level of 3000 and so a volume of 1.0. The second take gets no
// blocks, so the zeros can come only from the reset at its start.
TEST_F(Recording, ANewTakeStartsWithAnEmptyBufferAndZeroLevels) {
    rig.pa->stream_script.blocks = {constant_block(3000)};
    take(1s, true);
    rig.pa->stream_script.blocks = {};
    capture().start_recording();
    EXPECT_EQ(capture().get_last_rms(), 0.0);
    EXPECT_EQ(capture().get_current_volume(), 0.0);
    rig.clock.advance(1s);
    EXPECT_FALSE(capture().stop_recording().audio);
    EXPECT_TRUE(log.has("Recorded audio buffer is empty"));
}

// Blocks keep coming every 200 µs while the stop runs. The exact count depends on timing, so only
// two things are checked: the take consists of whole blocks of 1024 samples, and holds at least
// the five that were delivered before the stop.
TEST_F(Recording, BlocksAfterTheStopAreDropped) {
    rig.pa->stream_script.blocks = {constant_block(1000)};
    rig.pa->stream_script.repeat_last = true;
    rig.pa->stream_script.interval = 200us;
    capture().start_recording();
    ASSERT_TRUE(rig.pa->wait_delivered(5));
    rig.clock.advance(1s);
    const RecordingResult result = capture().stop_recording();
    ASSERT_TRUE(result.audio);
    const std::size_t kept = samples_of(*result.audio).size();
    EXPECT_EQ(kept % BLOCK_SIZE, 0u);
    EXPECT_GE(kept, 5u * BLOCK_SIZE);
}

// A JSON boolean must not be read as a number: taken as an index, true would mean device 1.
TEST_F(Recording, AWrongTypeOfMicrophoneSettingUsesTheDefaultDevice) {
    settings.put("microphone", true);
    rig.pa->stream_script.blocks = {constant_block(1000)};
    EXPECT_TRUE(take(1s).audio);
    EXPECT_EQ(rig.pa->opened[0].params.device, std::nullopt);
}

TEST_F(Recording, AStoredIndexIsUsedUnchanged) {
    rig.pa->devices.push_back(fake_device("Second Mic", 0, 1, 16000));
    settings.put("microphone", 1);
    rig.pa->stream_script.blocks = {constant_block(1000)};
    take(1s);
    EXPECT_EQ(rig.pa->opened[0].params.device, 1);
    EXPECT_EQ(capture().get_last_device_name(), "Second Mic");
}

// The stored microphone is device 1 and neither choice leads there, so a capture that used the
// setting would be noticed. A JSON null counts as a choice of its own, the system default, and
// does not fall through to the setting. The setting itself stays as it was.
TEST_F(Recording, AFixedDeviceChoiceWinsOverTheStoredMicrophone) {
    rig.pa->devices.push_back(fake_device("Second Mic", 0, 1, 16000));
    settings.put("microphone", "Second Mic");
    struct Case {
        const char* name;
        Json choice;
        std::optional<int> device;
    };
    const Case cases[] = {
        {"null is the system default", nullptr, std::nullopt},
        {"an index", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list of opened streams is shared by the cases and would otherwise still hold the one
        // from the case before.
        rig.pa->opened.clear();
        AudioCaptureOptions options = rig.options();
        options.microphone = c.choice;
        AudioCapture fixed(settings, options);
        rig.pa->stream_script.blocks = {constant_block(1000)};
        fixed.start_recording(/*capture_audio=*/false);
        ASSERT_EQ(rig.pa->opened.size(), 1u);
        EXPECT_EQ(rig.pa->opened[0].params.device, c.device);
        fixed.stop_recording(/*discard=*/true);
    }
    EXPECT_EQ(settings.get("microphone"), "Second Mic");
}

TEST_F(Recording, TwoCapturesMayRecordAtTheSameTime) {
    rig.pa->stream_script.blocks = {constant_block(1000)};
    rig.pa->stream_script.repeat_last = true;
    rig.pa->stream_script.interval = 1ms;
    // Both captures get the same runtime from the rig, and its count covers the streams of both.
    // Stopping one must close only its own stream: the count goes from 2 to 1, and the other take
    // still ends with its audio.
    AudioCapture test_capture(settings, rig.options());
    capture().start_recording();
    test_capture.start_recording(false);
    EXPECT_EQ(rig.runtime->open_streams(), 2);
    ASSERT_TRUE(rig.pa->wait_delivered(10));
    EXPECT_DOUBLE_EQ(test_capture.get_last_rms(), 1000.0);
    test_capture.stop_recording(true);
    EXPECT_EQ(rig.runtime->open_streams(), 1);
    rig.clock.advance(1s);
    EXPECT_TRUE(capture().stop_recording().audio);
}

}  // namespace
}  // namespace mirelo::testing
