// When a listing re-initialises PortAudio: the device fingerprint, the forced refresh of the
// user, and the streams that block it.

#include <gtest/gtest.h>

#include "unit/audio/audio_test_rig.h"

namespace mirelo::testing {
namespace {

// Lists devices through AudioCapture over a fake PortAudio and counts how often the library is
// taken down and brought up again. A typical test makes a first listing, changes the fingerprint,
// the device table or a scripted failure, lists again and compares the counters of the rig. The
// first argument of get_devices asks for a refresh, the second forces it. Captures built from
// rig.options() share one runtime, so a stream opened by one of them counts for the others too.
class DeviceRefresh : public ::testing::Test {
  protected:
    DeviceRefresh() {
        rig.pa->devices = {fake_device("USB Mic", 0, 1, 16000)};
        // One block repeated every millisecond keeps an open stream delivering, so a test can tell
        // a live stream from a killed one.
        rig.pa->stream_script.blocks = {std::vector<std::int16_t>(BLOCK_SIZE, 800)};
        rig.pa->stream_script.repeat_last = true;
        rig.pa->stream_script.interval = std::chrono::milliseconds(1);
    }

    // Counts terminations, because the very first initialisation has none before it: one listing
    // gives initialize_calls 1 and this 0.
    int reinitialisations() const { return rig.pa->terminate_calls.load(); }

    FakeAudioRig rig;
    FakeSettings settings;
    // Declared last: it is built from settings and rig, and is destroyed before them.
    AudioCapture audio{settings, rig.options()};
};

TEST_F(DeviceRefresh, TheFirstListingAfterStartUpInitialises) {
    audio.get_devices(true);
    EXPECT_EQ(rig.pa->initialize_calls.load(), 1);
    EXPECT_TRUE(rig.pa->initialized());
}

TEST_F(DeviceRefresh, TheFirstRefreshReinitialisesEvenWhenPortAudioIsAlreadyUp) {
    audio.get_devices(false);  // initialises on first use, without a refresh
    // The plain listing brought PortAudio up but does not count as a refresh, so this call still
    // tears it down once although the fingerprint never moved.
    audio.get_devices(true);
    EXPECT_EQ(reinitialisations(), 1);
}

TEST_F(DeviceRefresh, PollsWithAnUnchangedFingerprintReinitialiseNothing) {
    audio.get_devices(true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(audio.get_devices(true).size(), 1u);
    }
    EXPECT_EQ(rig.pa->initialize_calls.load(), 1);
    EXPECT_EQ(reinitialisations(), 0);
}

TEST_F(DeviceRefresh, AChangedFingerprintReinitialisesOnce) {
    audio.get_devices(true);
    *rig.fingerprint = "cards-2";
    rig.pa->devices.push_back(fake_device("Headset Mic", 0, 1, 16000));
    // Seeing the second device proves that the table was read again. The two polls below meet the
    // same "cards-2" and must leave the count at 1.
    EXPECT_EQ(audio.get_devices(true).size(), 2u);
    audio.get_devices(true);
    audio.get_devices(true);
    EXPECT_EQ(reinitialisations(), 1);
}

TEST_F(DeviceRefresh, AForcedRefreshAlwaysReinitialises) {
    audio.get_devices(true);
    audio.get_devices(true, /*force=*/true);
    audio.get_devices(true, /*force=*/true);
    EXPECT_EQ(reinitialisations(), 2);
}

TEST_F(DeviceRefresh, IdlePollsProbeASupportedDeviceOncePerInitialisation) {
    FakeDevice busy = fake_device("Busy Mic", 0, 1, 16000);
    busy.rejects = "Device unavailable";
    rig.pa->devices.push_back(busy);
    audio.get_devices(true);
    audio.get_devices(true);
    audio.get_devices(true);
    EXPECT_EQ(rig.pa->format_checks.load(), 1 + 3);  // the good one once, the busy one each time
    rig.pa->devices[1].rejects.reset();              // the busy device became free
    EXPECT_EQ(audio.get_devices(true).size(), 2u);
    audio.get_devices(true, /*force=*/true);
    // The poll after the reset made the fourth check of the busy device. The forced refresh then
    // probes both devices again, so the sum is 7.
    EXPECT_EQ(rig.pa->format_checks.load(), 1 + 4 + 2);  // a new table is probed afresh
}

TEST_F(DeviceRefresh, AListingWithoutRefreshNeverReinitialises) {
    audio.get_devices(true);
    *rig.fingerprint = "cards-2";
    audio.get_devices(false);
    audio.find_device_by_name(std::string("USB Mic"));
    EXPECT_EQ(reinitialisations(), 0);
}

TEST_F(DeviceRefresh, AnOpenStreamOfAnyCaptureBlocksEvenAForcedReinitialisation) {
    audio.get_devices(true);
    AudioCapture mic_test(settings, rig.options());
    mic_test.start_recording(/*capture_audio=*/false);
    // Makes sure the stream is really running before the fingerprint changes.
    ASSERT_TRUE(rig.pa->wait_delivered(2));
    *rig.fingerprint = "cards-2";
    EXPECT_EQ(audio.get_devices(true).size(), 1u);  // the current table is still listed
    audio.get_devices(true, /*force=*/true);
    EXPECT_EQ(reinitialisations(), 0);
    EXPECT_FALSE(rig.pa->stream_killed.load());
    // Read after both listings, so three further blocks can only come from a stream that outlived
    // them.
    const int before = rig.pa->delivered.load();
    ASSERT_TRUE(rig.pa->wait_delivered(before + 3));  // the stream keeps delivering
    mic_test.stop_recording(/*discard=*/true);
    // The change seen meanwhile is picked up once the stream is closed.
    audio.get_devices(true);
    // A blocked refresh must not store "cards-2" as seen. If it did, this poll would find no
    // change and the count would stay 0.
    EXPECT_EQ(reinitialisations(), 1);
}

TEST_F(DeviceRefresh, ALingeringStreamAfterAFailedStartDoesNotBlockRefreshes) {
    audio.get_devices(true);
    rig.pa->fail_start = "Device unavailable";
    EXPECT_THROW(audio.start_recording(), PortAudioError);
    // The open worked and the start failed. A stream still counted here would block the forced
    // refresh below.
    EXPECT_EQ(rig.runtime->open_streams(), 0);
    audio.get_devices(true, true);
    EXPECT_EQ(reinitialisations(), 1);
}

TEST_F(DeviceRefresh, AFailedInitialisationIsRetriedAtTheNextRefresh) {
    audio.get_devices(true);
    rig.pa->fail_initialize = "Host error";
    // The failure must stay inside this call: an exception would end the test. It leaves PortAudio
    // terminated and not initialised again.
    audio.refresh_devices(true);
    EXPECT_FALSE(rig.pa->initialized());
    rig.pa->fail_initialize.reset();
    EXPECT_EQ(audio.get_devices(true).size(), 1u);  // same fingerprint, but nothing is up
    EXPECT_TRUE(rig.pa->initialized());
}

TEST_F(DeviceRefresh, ARecordingOpensOnAnInitialisedPortAudio) {
    // No listing came before, so the start itself has to initialise PortAudio.
    audio.start_recording();
    EXPECT_EQ(rig.pa->initialize_calls.load(), 1);
    EXPECT_EQ(rig.runtime->open_streams(), 1);
    audio.stop_recording(true);
    EXPECT_EQ(rig.runtime->open_streams(), 0);
}

}  // namespace
}  // namespace mirelo::testing
