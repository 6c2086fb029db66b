// The device catalogue over scripted PortAudio device tables: filtering, folding, ranking,
// finding again and the device labels.

#include <gtest/gtest.h>

#include "unit/audio/audio_test_rig.h"

namespace mirelo::testing {
namespace {

// ---- the name rules, as tables ----

struct NameCase {
    // Streamed into the failure message, since the generated test names carry just a case number.
    const char* what;
    const char* name;
    // Expected verdict with accept_hardware_names off; linux_rule is the verdict with it on. In
    // this table a name that passes the first also passes the second, so the option adds names and
    // takes none away.
    bool windows_rule;  // the letter of the rule
    bool linux_rule;    // with hardware capture names accepted
};

class MicrophoneNameFilter : public ::testing::TestWithParam<NameCase> {};

// Checks each name twice, with two short-lived captures over the same rig that differ just in
// accept_hardware_names. A failure in the first check does not stop the second, so one run shows
// both verdicts.
TEST_P(MicrophoneNameFilter, DecidesLikeAMicrophone) {
    FakeAudioRig rig;
    FakeSettings settings;
    const NameCase& c = GetParam();
    EXPECT_EQ(AudioCapture(settings, rig.options(false))._is_likely_microphone_name(c.name),
              c.windows_rule)
        << c.what;
    EXPECT_EQ(AudioCapture(settings, rig.options(true))._is_likely_microphone_name(c.name),
              c.linux_rule)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Names, MicrophoneNameFilter,
    ::testing::Values(
        NameCase{"a stereo mix is left out", "Stereo Mix (Realtek(R) Audio)", false, false},
        NameCase{"the sound mapper is left out", "Microsoft Sound Mapper - Input", false, false},
        NameCase{"the primary driver is left out", "Primary Sound Capture Driver", false, false},
        NameCase{"speakers are left out", "Speakers (USB)", false, false},
        NameCase{"a hands-free headset is left out", "Headset (Hands-Free AG Audio)", false, false},
        NameCase{"'input (' is left out", "Input (BTHHFENUM.SYS)", false, false},
        NameCase{"a headset microphone passes", "Headset Microphone (USB)", true, true},
        NameCase{"a Japanese array name passes", "マイク配列 (Realtek(R) Audio)", true, true},
        NameCase{"'mic ' passes", "USB mic (hw:2,0)", true, true},
        NameCase{"'mic(' passes", "Mic(Webcam)", true, true},
        NameCase{"an array passes", "Front Array", true, true},
        NameCase{"a token hidden by separators is found in the compact form", "Line-Out Mic", false,
                 false},
        NameCase{"a monitor is left out even with a microphone word",
                 "Monitor of Built-in Microphone", false, false},
        NameCase{"an upper-case dotted I lower-cases to i and a dot", "\xC4\xB0nput (USB Mic)",
                 true, true},
        NameCase{"a hardware capture name passes only under the Linux rule",
                 "HDA Intel PCH: ALC892 Analog (hw:0,0)", false, true},
        NameCase{"a hardware output name stays out", "HDA Intel PCH: HDMI 0 output (hw:0,3)", false,
                 false},
        NameCase{"the sound server's default stays out", "default", false, false},
        NameCase{"the sound server's pulse stays out", "pulse", false, false},
        NameCase{"a name without a microphone word is rejected", "USB Audio Device", false, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct KeyCase {
    const char* name;
    // The folded form, which may be empty: a name made up of nothing but the word "Microphone"
    // leaves nothing to tell it apart by.
    const char* key;
};

class CanonicalDeviceKey : public ::testing::TestWithParam<KeyCase> {};

// The key function is static, so neither a rig nor settings are needed; the name alone decides the
// key.
TEST_P(CanonicalDeviceKey, FoldsDecorations) {
    EXPECT_EQ(AudioCapture::_canonical_device_key(GetParam().name), GetParam().key)
        << GetParam().name;
}

// The bracketed part becomes the key, in lower case and without spaces. It ends at the first
// closing bracket after at least one character, so "Realtek(R) Audio" gives "realtek(r" and "()
// tail)" gives ")tail". A final "dev" grows to "device", which makes a cut-off name equal to its
// full spelling, while "devx" stays as it is. Without brackets the leading "Input" or "マイク" goes,
// as do underscores and hyphens. The Greek row needs the word-final sigma, so lower-casing has to
// come before the spaces are removed. "hw:x,0" has no numeric slot and is treated as ordinary
// bracket text.
INSTANTIATE_TEST_SUITE_P(
    Keys, CanonicalDeviceKey,
    ::testing::Values(
        KeyCase{"Microphone (USB Audio Dev", "usbaudiodevice"},
        KeyCase{"Microphone (USB Audio Device)", "usbaudiodevice"},
        KeyCase{"Microphone (Realtek(R) Audio)", "realtek(r"}, KeyCase{"Microphone Array", "array"},
        KeyCase{"Microphone", ""}, KeyCase{"Headset Microphone (USB)", "usb"},
        KeyCase{"Mic (My Audio Dev)", "myaudiodevice"}, KeyCase{"Mic (audio devx)", "audiodevx"},
        KeyCase{"マイク 配列", "配列"}, KeyCase{"Input   Mic_Front-1", "micfront1"},
        KeyCase{"Mic () tail)", ")tail"}, KeyCase{"Mic (Webcam HD Dev", "webcamhddevice"},
        KeyCase{"ΜΙΚΡΟΦΩΝΟ ΣΑΣ", "μικροφωνοσας"},
        // ALSA hardware names: the card's and device's names and the device
        // number, never the card's slot.
        KeyCase{"USB PnP Sound Device: Audio (hw:2,0)", "usbpnpsounddevice:audio#0"},
        KeyCase{"Blue Yeti: USB Audio (hw:2,0)", "blueyeti:usbaudio#0"},
        KeyCase{"Blue Yeti: USB Audio (hw:11,0)", "blueyeti:usbaudio#0"},
        KeyCase{"HDA Intel PCH: ALC892 Alt Analog (hw:0,2)", "hdaintelpch:alc892altanalog#2"},
        KeyCase{"Webcam (Front): USB Audio Dev (hw:1,0)", "webcam(front):usbaudiodevice#0"},
        KeyCase{"Mic (hw:x,0)", "hw:x,0"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Spaces inside the name are not collapsed, so a CR LF pair leaves two. Trimming covers the
// ideographic space U+3000 and the no-break space U+00A0 as well as ASCII blanks, and a name of
// line breaks alone ends up empty.
TEST(DeviceNames, SanitisingTurnsEachLineBreakIntoOneSpaceAndTrimsUnicodeWhitespace) {
    EXPECT_EQ(AudioCapture::_sanitize_device_name("Mic\r\nArray"), "Mic  Array");
    EXPECT_EQ(AudioCapture::_sanitize_device_name("\xE3\x80\x80 Mic\xC2\xA0"), "Mic");
    EXPECT_EQ(AudioCapture::_sanitize_device_name("\r\n"), "");
}

// The empty host API, the bare word "Mic" and a description without format data add up to 0, so
// the 300 of the WDM-KS line comes from the host API alone. The upper-case "MICROPHONE" line is
// scored without format data too.
TEST(DeviceNames, ScoresAddHostApiAndNameAndFormatPoints) {
    PaDeviceDescription info;
    info.default_sample_rate = 48000.0;
    info.max_input_channels = 2;
    EXPECT_EQ(AudioCapture::_device_score("Windows WASAPI", "Microphone (USB)", info), 462);
    EXPECT_EQ(AudioCapture::_device_score("MME", "Headset マイク", info), 182);
    // Left at its defaults, so the three scores below contain no points for rate or channels.
    PaDeviceDescription missing;
    EXPECT_EQ(AudioCapture::_device_score("", "Mic", missing), 0);
    EXPECT_EQ(AudioCapture::_device_score("Windows WDM-KS", "mic", missing), 300);
    EXPECT_EQ(AudioCapture::_device_score("Windows DirectSound", "MICROPHONE", missing), 250);
}

// ---- listings over device tables ----

struct ListingCase {
    const char* what;
    // A device refers to its host API by position in this list, so the order matters: with {"MME",
    // "Windows DirectSound", "Windows WASAPI"}, a device made with 2 belongs to WASAPI.
    std::vector<std::string> hostapis;
    std::vector<FakeDevice> devices;
    // The index is the position in devices, counting the entries that are left out of the listing.
    std::vector<std::pair<int, std::string>> expected;  // index and name, in order
};

// With no input channels the entry is skipped by the listing but still takes up an index, which
// lets a table place a microphone at a chosen position.
FakeDevice output_only(const std::string& name) {
    FakeDevice device = fake_device(name);
    device.max_input_channels = 0;
    return device;
}

class DeviceListing : public ::testing::TestWithParam<ListingCase> {};

// Loads the scripted table, lists with a refresh and compares index and name pairs in the order
// returned, so filtering, folding and ranking are all checked by one comparison.
TEST_P(DeviceListing, ListsOneRecordPerDeviceBestFirst) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->hostapis = GetParam().hostapis;
    rig.pa->devices = GetParam().devices;
    AudioCapture audio(settings, rig.options());
    std::vector<std::pair<int, std::string>> got;
    for (const DeviceRecord& record : audio.get_devices(true)) {
        got.emplace_back(record.index, record.name);
    }
    EXPECT_EQ(got, GetParam().expected) << GetParam().what;
}

// One microphone seen through two host APIs: index 1 is the cut-off MME spelling, index 9 the full
// WASAPI one. Both have the key "usbaudiodevice". Another test reads table[9] directly, so adding
// or removing entries here breaks it as well as the expected index in the listing row.
std::vector<FakeDevice> mme_and_wasapi_table() {
    std::vector<FakeDevice> devices;
    devices.push_back(output_only("Microsoft Sound Mapper - Output"));
    devices.push_back(fake_device("Microphone (USB Audio Dev", 0, 1, 44100));
    // Seven outputs fill indices 2 to 8, which pushes the WASAPI entry to 9.
    for (int i = 2; i < 9; ++i) {
        devices.push_back(output_only("Speakers " + std::to_string(i)));
    }
    devices.push_back(fake_device("Microphone (USB Audio Device)", 2, 2, 48000));
    return devices;
}

// Folding keeps one record per key. A later entry takes over just when its score is strictly
// higher, so the 8000 Hz "Microphone (Webcam)" replaces "Mic (Webcam)" while two identical
// "Headset Mic (X)" entries keep index 0. An empty key folds like any other. After folding,
// records are ordered by falling score and then by lower-cased name, so the index in the result
// need not rise.
INSTANTIATE_TEST_SUITE_P(
    Tables, DeviceListing,
    ::testing::Values(ListingCase{"MME and WASAPI entries of one device fold into the WASAPI one",
                                  {"MME", "Windows DirectSound", "Windows WASAPI"},
                                  mme_and_wasapi_table(),
                                  {{9, "Microphone (USB Audio Device)"}}},
                      ListingCase{"two devices named only 'Microphone' share the empty key",
                                  {"ALSA"},
                                  {fake_device("Microphone"), fake_device("Microphone")},
                                  {{0, "Microphone"}}},
                      ListingCase{"a later entry with a higher score replaces the kept one",
                                  {"ALSA"},
                                  {fake_device("Mic (Webcam)"),
                                   fake_device("Microphone (Webcam)", 0, 1, 8000)},
                                  {{1, "Microphone (Webcam)"}}},
                      ListingCase{"equal keys and equal scores keep the lower index",
                                  {"ALSA"},
                                  {fake_device("Headset Mic (X)"), fake_device("Headset Mic (X)")},
                                  {{0, "Headset Mic (X)"}}},
                      ListingCase{"equal scores sort by the lower-cased name",
                                  {"ALSA"},
                                  {fake_device("b mic"), fake_device("A mic")},
                                  {{1, "A mic"}, {0, "b mic"}}},
                      ListingCase{"a higher score comes first",
                                  {"ALSA"},
                                  {fake_device("a mic"), fake_device("z microphone")},
                                  {{1, "z microphone"}, {0, "a mic"}}},
                      ListingCase{"line breaks become spaces in the listed name",
                                  {"ALSA"},
                                  {fake_device("Mic\r\nArray")},
                                  {{0, "Mic  Array"}}},
                      ListingCase{"outputs, empty names and non-microphones are left out",
                                  {"ALSA"},
                                  {output_only("Microphone (Out)"), fake_device("  "),
                                   fake_device("Speakers"), fake_device("Stereo Mix (X)")},
                                  {}},
                      ListingCase{"the probe asks for mono at the default rate, 16 kHz for none",
                                  {"ALSA"},
                                  {[] {
                                       // A default rate of 0 counts as no rate: the probe falls
                                       // back to 16000, which this device supports, so it is the
                                       // one entry of the three that stays.
                                       FakeDevice d = fake_device("Zero Rate Mic", 0, 1, 0);
                                       d.supported_rates = {16000};
                                       return d;
                                   }(),
                                   [] {
                                       // The probe asks for 44100 because the device names that
                                       // rate. There is no second attempt at 16000, so the device
                                       // is dropped even though it supports that.
                                       FakeDevice d = fake_device("Odd Rate Mic", 0, 1, 44100);
                                       d.supported_rates = {16000};
                                       return d;
                                   }(),
                                   [] {
                                       // Two input channels are offered, but the probe asks for
                                       // one and the device accepts just two, so it is dropped.
                                       FakeDevice d = fake_device("Stereo Only Mic", 0, 2, 48000);
                                       d.supported_channels = {2};
                                       return d;
                                   }()},
                                  {{0, "Zero Rate Mic"}}},
                      ListingCase{"a device without a host API scores nothing for it but stays",
                                  {"MME"},
                                  {[] {
                                       // The host API is missing here, and the next device names
                                       // number 7 in a list of one. Both are handled alike: they
                                       // stay listed, tie on score and fall into name order.
                                       FakeDevice d = fake_device("Microphone (A)");
                                       d.hostapi = std::nullopt;
                                       return d;
                                   }(),
                                   fake_device("Microphone (B)", 7)},
                                  {{0, "Microphone (A)"}, {1, "Microphone (B)"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Scores the surviving entry on its own, apart from the folding. A lower bound is tested instead
// of the exact sum, so small changes to the name or format points pass as long as the total stays
// at 450 or more.
TEST(DeviceCatalogue, TheFoldedWasapiRecordScoresAtLeast450) {
    const auto table = mme_and_wasapi_table();
    PaDeviceDescription info;
    info.max_input_channels = table[9].max_input_channels;
    info.default_sample_rate = table[9].default_sample_rate;
    EXPECT_GE(AudioCapture::_device_score("Windows WASAPI", *table[9].name, info), 450);
}

// Covers the values filled in for a device without a default rate: its record says 16000. By name
// alone "Other Mic" would sort before "USB Mic", so the expected order also shows that the
// two-channel 48000 Hz device scores higher.
TEST(DeviceCatalogue, ARecordCarriesChannelsAndRate) {
    FakeAudioRig rig;
    FakeSettings settings;
    FakeDevice device = fake_device("USB Mic", 0, 2, 48000);
    FakeDevice no_rate = fake_device("Other Mic");
    no_rate.default_sample_rate = std::nullopt;
    rig.pa->devices = {device, no_rate};
    AudioCapture audio(settings, rig.options());
    const auto records = audio.get_devices(true);
    // An ASSERT, because the lines below index into the vector and a shorter one would be read out
    // of bounds.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (DeviceRecord{0, "USB Mic", 2, 48000.0}));
    EXPECT_EQ(records[1], (DeviceRecord{1, "Other Mic", 1, 16000.0}));
}

// A failed format query drops that one device and leaves the rest of the listing intact. The
// reason in the log line is PortAudio's error text, and the index is the device's position in the
// PortAudio table.
TEST(DeviceCatalogue, ADeviceRejectedByTheFormatQueryIsLeftOutWithItsDebugLine) {
    FakeAudioRig rig;
    FakeSettings settings;
    FakeDevice broken = fake_device("Broken Mic");
    broken.rejects = "Invalid device";
    rig.pa->devices = {broken, fake_device("Good Mic")};
    LogCapture log;
    AudioCapture audio(settings, rig.options());
    const auto records = audio.get_devices(true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Good Mic");
    EXPECT_TRUE(log.has("使用不可デバイスを除外: index=0, reason=Invalid device"));
}

// "Speakers" would be dropped by its name anyway, so the log line is the sole evidence that the
// format query ran first. Moving the name test ahead of the probe would keep the empty result but
// lose this line.
TEST(DeviceCatalogue, EveryInputDeviceIsProbedBeforeTheNameTests) {
    FakeAudioRig rig;
    FakeSettings settings;
    FakeDevice speakers = fake_device("Speakers");
    speakers.rejects = "Device unavailable";
    rig.pa->devices = {speakers};
    LogCapture log;
    AudioCapture audio(settings, rig.options());
    EXPECT_TRUE(audio.get_devices(true).empty());
    EXPECT_TRUE(log.has("使用不可デバイスを除外: index=0, reason=Device unavailable"));
}

// A failing device query is not turned into an empty list or a null result, so callers of the
// listing and of both finders must be ready for PortAudioError.
TEST(DeviceCatalogue, QueryErrorsReachTheCaller) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->devices = {fake_device("Mic")};
    AudioCapture audio(settings, rig.options());
    // Lists once while queries still work, so that the errors below come from the query and not
    // from bringing PortAudio up. The later get_devices(false) throws as well, which shows that no
    // earlier listing is handed back in its place.
    audio.get_devices(true);
    rig.pa->fail_device_query = "Internal PortAudio error";
    EXPECT_THROW(audio.get_devices(false), PortAudioError);
    EXPECT_THROW(audio.find_device_by_name(std::string("Mic")), PortAudioError);
    EXPECT_THROW(audio.find_device_by_index(0), PortAudioError);
}

// The rig shares the fingerprint string with the device probe, so changing it makes the next
// refresh see different hardware and reinitialise PortAudio. The failed initialisation is logged,
// not thrown at that point; the exception comes from the listing that follows.
TEST(DeviceCatalogue, AFailedReinitialisationIsLoggedAndTheListingGoesOn) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->devices = {fake_device("USB Mic")};
    AudioCapture audio(settings, rig.options());
    EXPECT_EQ(audio.get_devices(true).size(), 1u);
    *rig.fingerprint = "cards-2";
    // Set after the first listing, so the initial start succeeds and just the reinitialisation
    // fails.
    rig.pa->fail_initialize = "Host error";
    LogCapture log;
    EXPECT_THROW(audio.get_devices(true), PortAudioError);  // nothing initialised to list
    EXPECT_TRUE(log.has("デバイス一覧の再初期化に失敗: Host error"));
}

// An empty or absent name and an absent index are answered before any refresh, even when one is
// asked for with true. The zero initialize count also shows that constructing AudioCapture does
// not start PortAudio.
TEST(DeviceCatalogue, FindingWithoutANameOrIndexAsksPortAudioNothing) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->devices = {fake_device("Mic")};
    AudioCapture audio(settings, rig.options());
    EXPECT_EQ(audio.find_device_by_name(std::string()), std::nullopt);
    EXPECT_EQ(audio.find_device_by_name(std::nullopt, true), std::nullopt);
    EXPECT_EQ(audio.find_device_by_index(std::nullopt, true), std::nullopt);
    EXPECT_EQ(rig.pa->queries.load(), 0);
    EXPECT_EQ(rig.pa->initialize_calls.load(), 0);
}

// The stored spelling is cut off, yet both names fold to "usbaudiodevice" and match. The search by
// index runs over the filtered records, so index 0 gives null although PortAudio does have an
// input device there.
TEST(DeviceCatalogue, FindingByNameMatchesTheCanonicalKeyOfAnotherSpelling) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->hostapis = {"MME", "Windows WASAPI"};
    rig.pa->devices = {fake_device("Speakers"), fake_device("Microphone (USB Audio Device)", 1)};
    AudioCapture audio(settings, rig.options());
    // This first call asks for a refresh; the lookups after it rely on the default argument.
    const auto found = audio.find_device_by_name(std::string("Microphone (USB Audio Dev"), true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 1);
    EXPECT_EQ(audio.find_device_by_index(1)->name, "Microphone (USB Audio Device)");
    EXPECT_EQ(audio.find_device_by_index(0), std::nullopt);
    EXPECT_EQ(audio.find_device_by_name(std::string("Webcam Mic (HD)")), std::nullopt);
}

struct AlsaFindCase {
    const char* what;
    std::string stored;                // the name the selected microphone was listed under
    std::vector<std::string> present;  // the ALSA devices listed now
    // The full listed name, slot included, or null when the selected microphone is not present.
    std::optional<std::string> found;
};

class FindingAlsaDevices : public ::testing::TestWithParam<AlsaFindCase> {};

// The names in this table lack a microphone word, so the rig must accept hardware names; with
// options(false) the filter would drop them and each lookup would come back null.
TEST_P(FindingAlsaDevices, FollowsTheMicrophoneNotItsSlot) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->hostapis = {"ALSA"};
    for (const std::string& name : GetParam().present) {
        rig.pa->devices.push_back(fake_device(name));
    }
    AudioCapture audio(settings, rig.options(true));
    const auto found = audio.find_device_by_name(GetParam().stored, true);
    // Reduces the record to its name before comparing, so a missing device and a wrong one both
    // show up as a plain mismatch of optionals.
    EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, GetParam().found)
        << GetParam().what;
}

// Matching goes by card name, device name and device number. "hw:1,0" and "hw:3,0" of the USB PnP
// device both give "usbpnpsounddevice:audio#0", so the moved microphone is found, while the Blue
// Yeti in its old slot has another key. On one card, "alc892analog#0" and "alc892altanalog#2" stay
// apart.
INSTANTIATE_TEST_SUITE_P(
    Alsa, FindingAlsaDevices,
    ::testing::Values(
        AlsaFindCase{"another microphone in the selected one's slot is not the selected one",
                     "USB PnP Sound Device: Audio (hw:2,0)",
                     {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "Blue Yeti: USB Audio (hw:2,0)"},
                     std::nullopt},
        AlsaFindCase{"a microphone moved to another slot is found there",
                     "USB PnP Sound Device: Audio (hw:1,0)",
                     {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "Blue Yeti: USB Audio (hw:1,0)",
                      "USB PnP Sound Device: Audio (hw:3,0)"},
                     std::string("USB PnP Sound Device: Audio (hw:3,0)")},
        AlsaFindCase{"another device of the same card is not the selected one",
                     "HDA Intel PCH: ALC892 Analog (hw:0,0)",
                     {"HDA Intel PCH: ALC892 Alt Analog (hw:0,2)"},
                     std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Both names have the key "usbpnpsounddevice:audio#0", so folding by key alone would hide one
// microphone. An ALSA host API is not enough to prevent folding: two plain "Microphone" entries
// under ALSA are merged in the listing table above.
TEST(DeviceCatalogue, TwoAlsaMicrophonesOfOneModelInDifferentSlotsAreBothListed) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->hostapis = {"ALSA"};
    rig.pa->devices = {fake_device("USB PnP Sound Device: Audio (hw:1,0)"),
                       fake_device("USB PnP Sound Device: Audio (hw:2,0)")};
    AudioCapture audio(settings, rig.options(true));
    // ALSA lists each card once, so entries of one model are separate microphones, each one a
    // user may choose.
    std::vector<std::string> names;
    for (const DeviceRecord& record : audio.get_devices(true)) {
        names.push_back(record.name);
    }
    // The two entries differ in nothing but the slot, so they tie on score and the name decides
    // the order, "hw:1,0" before "hw:2,0".
    EXPECT_EQ(names, (std::vector<std::string>{"USB PnP Sound Device: Audio (hw:1,0)",
                                               "USB PnP Sound Device: Audio (hw:2,0)"}));
}

// ---- resolving the stored microphone ----

struct ResolveCase {
    const char* what;
    // The microphone name as stored in the settings; null means that none was chosen, which is
    // different from an empty string.
    std::optional<std::string> setting;
    std::optional<int> expected;
};

class ResolveDeviceByName : public ::testing::TestWithParam<ResolveCase> {};

// Resolving gives a PortAudio index, not a record, and works without an earlier get_devices call.
// The table holds an output, two inputs with the same name and one name with outer spaces, so that
// each pass has something to get wrong.
TEST_P(ResolveDeviceByName, FindsTheDeviceToRecordFrom) {
    FakeAudioRig rig;
    FakeSettings settings;
    rig.pa->devices = {output_only("USB Speakers"), fake_device("Webcam Mic"),
                       fake_device("Microphone (USB Audio)"), fake_device("Microphone (USB Audio)"),
                       fake_device(" Padded Mic ")};
    AudioCapture audio(settings, rig.options());
    EXPECT_EQ(audio._resolve_device_by_name(GetParam().setting), GetParam().expected)
        << GetParam().what;
}

// An exact match is tried first and the lowest index wins, 2 over 3. Otherwise the first input
// whose name contains the setting is taken, ignoring case: "USB" skips "USB Speakers" at 0, which
// has no input channels, and gives 2. An empty setting is contained in every name, so without its
// exception it would pick the first input instead of giving null.
INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveDeviceByName,
    ::testing::Values(
        ResolveCase{"null stays null", std::nullopt, std::nullopt},
        ResolveCase{"the exact name gives the lowest index with that name",
                    "Microphone (USB Audio)", 2},
        ResolveCase{"the exact pass uses the unsanitised name", " Padded Mic ", 4},
        ResolveCase{"a shortened name resolves in the contained pass to the first input", "USB", 2},
        ResolveCase{"the contained pass ignores case", "webcam", 1},
        ResolveCase{"an empty name has no contained pass", "", std::nullopt},
        ResolveCase{"an unknown name gives null", "Bluetooth Headset", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A device with an empty name and an index beyond the table both fall back to the number as text,
// so a label can be built for a device that has gone.
TEST(DeviceLabels, NamesADeviceByIndexOrSaysDefault) {
    FakeAudioRig rig;
    FakeSettings settings;
    FakeDevice nameless = fake_device("");
    rig.pa->devices = {fake_device("Microphone (Realtek(R) Audio)"), nameless};
    AudioCapture audio(settings, rig.options());
    EXPECT_EQ(audio._resolve_device_name(std::nullopt), "default");
    EXPECT_EQ(audio._resolve_device_name(0), "Microphone (Realtek(R) Audio)");
    EXPECT_EQ(audio._resolve_device_name(1), "1");
    EXPECT_EQ(audio._resolve_device_name(7), "7");
    EXPECT_EQ(audio._resolve_stream_device_name(nullptr), std::nullopt);
    // The arguments are the stream, the selected device and the resolved index. With no selection,
    // the label says "default" and adds what it resolved to, or that it did not resolve.
    EXPECT_EQ(audio._resolve_active_device_label(nullptr, nullptr, std::nullopt),
              "default (unresolved)");
    EXPECT_EQ(audio._resolve_active_device_label(nullptr, nullptr, 0),
              "default -> Microphone (Realtek(R) Audio)");
    // The name found through the resolved index wins over the selected "Old Mic".
    EXPECT_EQ(audio._resolve_active_device_label(nullptr, "Old Mic", 0),
              "Microphone (Realtek(R) Audio)");
    // Without a stream or a resolved index the selected number 5 does not appear in the label,
    // which is plain "default" without the "(unresolved)" part.
    EXPECT_EQ(audio._resolve_active_device_label(nullptr, 5, std::nullopt), "default");
}

}  // namespace
}  // namespace mirelo::testing
