// The compressed uploads: FLAC must give back exactly the WAV's samples, Ogg Opus must be a valid
// stream of the take's length, the setting picks the format, and a failed encoder sends the WAV.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "audio/upload_encoding.h"
#include "audio/wav_encoding.h"
#include "support/fake_settings.h"
#include "support/upload_decoding.h"
#include "unit/audio/audio_test_rig.h"

namespace mirelo::testing {
namespace {

using upload::UploadFormat;

// Samples per second of the generated takes. It also serves as the length of one second, so 3 *
// RATE + 123 means 48123 samples, a little over three seconds.
constexpr int RATE = 16000;

// A voice-like signal: a 180 Hz tone with two overtones under a syllable-rate envelope, with a
// pause in the middle and a little deterministic noise, so every coder path (silence, voiced,
// noisy) is met.
std::vector<std::int16_t> voice_like(std::size_t count) {
    std::vector<std::int16_t> out(count);
    // The seed is fixed, so two calls with the same count give the same take and a failure can be
    // repeated.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / RATE;
        // The 3 Hz sine is cut off below zero, so the tone comes in bursts of a sixth of a second
        // with equally long gaps between them.
        const double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 3.0 * t));
        // The products are taken before the division to keep the integer rounding small. For 4097
        // samples the limits are 1638 and 2458, both exclusive, so samples 1639 to 2457 form the
        // pause.
        const bool pause = i > count * 2 / 5 && i < count * 3 / 5;
        double value = 0.0;
        if (!pause) {
            value = envelope * (6000 * std::sin(2 * std::numbers::pi * 180 * t) +
                                2500 * std::sin(2 * std::numbers::pi * 360 * t) +
                                1200 * std::sin(2 * std::numbers::pi * 540 * t));
        }
        // The unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform. The noise advances and is added during the pause too, so the pause is
        // faint noise and not digital zero.
        noise = noise * 1664525u + 1013904223u;
        value += static_cast<double>(static_cast<int>(noise >> 24) - 128);
        // The cast cannot overflow: the three tones reach at most 6000 + 2500 + 1200 = 9700 and
        // the noise lies between -128 and 127, well inside 16 bits. The fraction is cut off toward
        // zero.
        out[i] = static_cast<std::int16_t>(value);
    }
    return out;
}

std::vector<std::int16_t> extremes(std::size_t count) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The pattern -32768, 32767, 0 repeats. The step between the first two is 65535, more than
        // a signed 16-bit value can hold, so an encoder that keeps sample differences in 16 bits
        // would not give these samples back.
        out[i] = i % 3 == 0 ? std::int16_t{-32768} : (i % 3 == 1 ? std::int16_t{32767} : 0);
    }
    return out;
}

double rms_of(const std::vector<std::int16_t>& samples) {
    return wav::rms(samples);
}

struct TakeCase {
    const char* name;
    std::vector<std::int16_t> samples;
};

// Both parameterised suites run over this list. It goes from the shortest non-empty take, a single
// sample, to one that is not a whole number of 20 ms steps (48123 samples against 320 per step).
// The length 4097 is one more than 4096, which leaves a single sample over.
std::vector<TakeCase> takes() {
    return {{"one_sample", {1234}},
            {"silence_of_a_second", std::vector<std::int16_t>(RATE, 0)},
            {"full_scale_extremes", extremes(5000)},
            {"voice_just_over_one_block", voice_like(4097)},
            {"voice_of_three_seconds_and_a_bit", voice_like(3 * RATE + 123)}};
}

// GoogleTest appends this to the test name, so the names in takes() must stay unique and hold only
// letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<TakeCase>& info) {
    return info.param.name;
}

class FlacRoundTrip : public ::testing::TestWithParam<TakeCase> {};

TEST_P(FlacRoundTrip, DecodesToExactlyTheSamplesOfTheWav) {
    const TakeCase& c = GetParam();
    const upload::UploadBody body = upload::encode_flac(c.samples);
    EXPECT_EQ(body.file_name, "recording.flac");
    EXPECT_EQ(body.content_type, "audio/flac");

    std::string error;
    const auto decoded = decode_flac(body.bytes, &error);
    // A fatal assertion is needed here, because the lines below dereference the result and a
    // failed decode leaves nothing to read.
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->sample_rate, 16000u);
    EXPECT_EQ(decoded->channels, 1u);
    EXPECT_EQ(decoded->bits_per_sample, 16u);
    EXPECT_EQ(decoded->total_samples, c.samples.size());
    // The samples the WAV carries, read back from the WAV itself.
    const auto from_wav = wav::samples_of_16k_mono(wav::wav_16k_mono(c.samples));
    ASSERT_TRUE(from_wav);
    EXPECT_EQ(decoded->samples, *from_wav);
}

INSTANTIATE_TEST_SUITE_P(Takes, FlacRoundTrip, ::testing::ValuesIn(takes()), case_name);

class OggOpusStream : public ::testing::TestWithParam<TakeCase> {};

TEST_P(OggOpusStream, IsAValidStreamOfTheTakesLength) {
    const TakeCase& c = GetParam();
    const upload::UploadBody body = upload::encode_opus(c.samples);
    EXPECT_EQ(body.file_name, "recording.ogg");
    EXPECT_EQ(body.content_type, "audio/ogg");

    const auto pages = read_ogg_pages(body.bytes);
    ASSERT_TRUE(pages) << "broken Ogg page layout";
    // Two header pages and at least one page of audio. The check also covers the fixed index 1
    // used for the comment header below.
    ASSERT_GE(pages->size(), 3u);
    // Identification header alone on the first page, comment header next.
    const OggPage& first = pages->front();
    EXPECT_EQ(first.header_type & 0x02, 0x02) << "first page lacks the beginning-of-stream flag";
    ASSERT_EQ(first.packets.size(), 1u);
    const std::vector<std::uint8_t>& head = first.packets[0];
    // An identification header without a channel mapping table takes 19 bytes, and this check
    // keeps the fixed indexes below, up to 15, inside the packet.
    ASSERT_GE(head.size(), 19u);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "OpusHead");
    EXPECT_EQ(head[8], 1) << "version";
    EXPECT_EQ(head[9], 1) << "channel count";
    const std::uint32_t pre_skip = head[10] | head[11] << 8;
    // The fields are little-endian: 16000 is 0x3E80, stored as 0x80, 0x3E, 0, 0. The top byte is
    // widened to unsigned first, since shifting it by 24 as an int could reach the sign bit.
    const std::uint32_t input_rate =
        head[12] | head[13] << 8 | head[14] << 16 | static_cast<std::uint32_t>(head[15]) << 24;
    EXPECT_EQ(input_rate, 16000u);
    EXPECT_EQ(first.granule_position, 0);
    ASSERT_FALSE((*pages)[1].packets.empty());
    EXPECT_EQ(std::string((*pages)[1].packets[0].begin(), (*pages)[1].packets[0].begin() + 8),
              "OpusTags");
    EXPECT_EQ(pages->back().header_type & 0x04, 0x04) << "last page lacks the end-of-stream flag";

    std::int64_t previous = 0;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const OggPage& page = (*pages)[i];
        EXPECT_EQ(page.serial, first.serial);
        // Pages are numbered from zero without gaps, so the sequence number must equal the index
        // in the file.
        EXPECT_EQ(page.sequence, i);
        // In Ogg a position of -1 marks a page on which no packet ends. It says nothing about
        // time, so it is neither compared nor remembered; storing it would weaken the check of the
        // next page.
        if (page.granule_position != -1) {
            EXPECT_GE(page.granule_position, previous) << "granule positions go back at page " << i;
            previous = page.granule_position;
        }
    }
    // Granule positions count 48 kHz samples; 20 ms of them is 960.
    const double take_48k = static_cast<double>(c.samples.size()) * 3.0;
    // The final position also counts the pre-skip samples that a player drops at the start, so
    // they are taken off before comparing. Each 16 kHz sample stands for three at 48 kHz: a take
    // of 16000 must end near 48000, and the one-sample take, at 3, still fits the tolerance.
    EXPECT_NEAR(static_cast<double>(pages->back().granule_position - pre_skip), take_48k, 960.0);

    std::string error;
    const auto decoded = decode_ogg_opus(body.bytes, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->channels, 1);
    EXPECT_EQ(decoded->input_sample_rate, 16000u);
    EXPECT_NEAR(static_cast<double>(decoded->pcm_total), take_48k, 960.0);
    EXPECT_EQ(static_cast<std::int64_t>(decoded->samples.size()), decoded->pcm_total);
}

INSTANTIATE_TEST_SUITE_P(Takes, OggOpusStream, ::testing::ValuesIn(takes()), case_name);

// This plain test is listed as OggOpusStream, while the parameterised ones are listed under
// Takes/OggOpusStream, so a test filter for one does not select the other.
TEST(OggOpusStream, KeepsTheLevelOfTheVoice) {
    // A lossy coder may change the waveform but not what is heard: the level of a voiced take
    // survives within a few dB, and silence stays silent.
    const std::vector<std::int16_t> voice = voice_like(2 * RATE);
    std::string error;
    const auto decoded = decode_ogg_opus(upload::encode_opus(voice).bytes, &error);
    ASSERT_TRUE(decoded) << error;
    // The decoded samples are at 48 kHz and the voice at 16 kHz, but an RMS is a mean, so the two
    // compare without resampling. The ratio may lie between 0.7 and 1.3, roughly -3 to +2 dB.
    EXPECT_NEAR(rms_of(decoded->samples) / rms_of(voice), 1.0, 0.3);

    const auto quiet =
        decode_ogg_opus(upload::encode_opus(std::vector<std::int16_t>(RATE, 0)).bytes, &error);
    ASSERT_TRUE(quiet) << error;
    // A lossy decoder need not return exact zeros, so a small residue is allowed on the 16-bit
    // scale.
    EXPECT_LT(rms_of(quiet->samples), 5.0);
}

// The take arrives in the capture's blocks (1024 frames, and odd sizes from a resampled or
// partial block): fed block by block, each encoder gives the file the whole take gives.
TEST(BlockEncoding, FedInBlocksEachFormatDecodesToTheWholeTake) {
    // The length of 80077 leaves a partial last block for two of the sizes: 205 samples after 78
    // blocks of 1024, and 157 after 240 blocks of 333.
    const std::vector<std::int16_t> take = voice_like(5 * RATE + 77);
    const std::size_t block_sizes[] = {1024, 333, 1};
    for (const std::size_t block : block_sizes) {
        for (const UploadFormat format :
             {UploadFormat::wav, UploadFormat::flac, UploadFormat::opus}) {
            SCOPED_TRACE(std::string(upload::format_name(format)) + " in blocks of " +
                         std::to_string(block));
            // Each combination gets its own encoder, which is fed the take in order and finished
            // once after the last block.
            const auto encoder = upload::make_upload_encoder(format);
            for (std::size_t at = 0; at < take.size(); at += block) {
                // The last block is cut to what remains, because subspan must not be asked for
                // more elements than the span has left.
                encoder->feed(std::span(take).subspan(at, std::min(block, take.size() - at)));
            }
            const upload::UploadBody body = encoder->finish();
            EXPECT_EQ(body.format, format);
            std::string error;
            // The WAV is compared byte for byte, header included, so feeding in blocks must end
            // with the same size fields as writing the whole take at once. The compressed formats
            // are judged by what they decode to, so their bytes may depend on the block size.
            if (format == UploadFormat::wav) {
                EXPECT_EQ(body.bytes, wav::wav_16k_mono(take));
            } else if (format == UploadFormat::flac) {
                const auto decoded = decode_flac(body.bytes, &error);
                ASSERT_TRUE(decoded) << error;
                EXPECT_EQ(decoded->total_samples, take.size());
                EXPECT_EQ(decoded->samples, take);
            } else {
                const auto decoded = decode_ogg_opus(body.bytes, &error);
                ASSERT_TRUE(decoded) << error;
                EXPECT_EQ(decoded->input_sample_rate, 16000u);
                // The length is exact here, without the 20 ms tolerance used above: 80077 samples
                // must decode to 240231.
                EXPECT_EQ(decoded->pcm_total, static_cast<std::int64_t>(take.size()) * 3);
            }
        }
    }
}

TEST(UploadSizes, CompressedFormatsAreSmallerThanTheWav) {
    const std::vector<std::int16_t> voice = voice_like(5 * RATE);
    const std::size_t wav_size = upload::encode_wav(voice).bytes.size();
    // A 44-byte header and two bytes per sample, 160044 bytes for these five seconds.
    EXPECT_EQ(wav_size, 44 + 2 * voice.size());
    // Loose bounds: they catch an encoder that stopped compressing (a wrong bit rate, a verbatim
    // FLAC); the figures themselves are the benchmark's.
    EXPECT_LT(upload::encode_flac(voice).bytes.size(), wav_size * 8 / 10);
    // The limit is 26674 bytes for five seconds, about 43 kbit/s.
    EXPECT_LT(upload::encode_opus(voice).bytes.size(), wav_size / 6);
}

// ---- the choice of format ----

struct ChoiceCase {
    const char* name;
    Json settings;  // members added to the defaults
    UploadFormat expected;
    // Compared for equality with what was logged, so a warning that appears where none is expected
    // fails the case as well.
    bool warns;
};

class FormatChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FormatChoice, FollowsTheSettingOrTheDefaultRule) {
    const ChoiceCase& c = GetParam();
    FakeSettings settings;
    for (const auto& [key, value] : c.settings.items()) {
        settings.put(key, value);
    }
    // A wrong type is the settings reader's warning, a wrong text the chooser's.
    LogCapture log;
    EXPECT_EQ(upload::choose_upload_format(settings), c.expected);
    EXPECT_EQ(log.has_prefix("Setting upload_format is not"), c.warns);
}

// The rows fix an order of precedence. A recognised upload_format decides alone, even beside a
// base URL. Otherwise a base URL that is not blank gives WAV, and without one the result is FLAC.
// An unusable value, null included, adds a warning and then falls through to that same rule: "aac"
// with a Groq base URL gives WAV, not FLAC.
INSTANTIATE_TEST_SUITE_P(
    Settings, FormatChoice,
    ::testing::Values(
        ChoiceCase{"no_key_gives_flac", Json::object(), UploadFormat::flac, false},
        ChoiceCase{"groq_base_url_gives_wav",
                   {{"groq_base_url", "http://127.0.0.1:8000/v1"}},
                   UploadFormat::wav,
                   false},
        ChoiceCase{"openai_base_url_gives_wav",
                   {{"openai_base_url", "http://llm.lan/v1"}},
                   UploadFormat::wav,
                   false},
        ChoiceCase{
            "blank_base_url_counts_as_unset", {{"groq_base_url", "  "}}, UploadFormat::flac, false},
        ChoiceCase{"wav", {{"upload_format", "wav"}}, UploadFormat::wav, false},
        ChoiceCase{"flac", {{"upload_format", "flac"}}, UploadFormat::flac, false},
        ChoiceCase{"opus", {{"upload_format", "opus"}}, UploadFormat::opus, false},
        ChoiceCase{"the_key_wins_over_a_base_url",
                   {{"upload_format", "opus"}, {"openai_base_url", "http://llm.lan/v1"}},
                   UploadFormat::opus,
                   false},
        ChoiceCase{"unknown_value_warns_and_gives_flac",
                   {{"upload_format", "mp3"}},
                   UploadFormat::flac,
                   true},
        ChoiceCase{
            "upper_case_is_not_a_value", {{"upload_format", "FLAC"}}, UploadFormat::flac, true},
        ChoiceCase{"unknown_value_with_a_base_url_gives_wav",
                   {{"upload_format", "aac"}, {"groq_base_url", "http://127.0.0.1:8000/v1"}},
                   UploadFormat::wav,
                   true},
        ChoiceCase{"wrong_type_warns_and_gives_the_default",
                   {{"upload_format", 3}},
                   UploadFormat::flac,
                   true},
        ChoiceCase{"null_warns_and_gives_the_default",
                   {{"upload_format", nullptr}},
                   UploadFormat::flac,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- preparing the upload of a take ----

TEST(PrepareUpload, EncodesTheWavsSamplesInTheChosenFormat) {
    const std::vector<std::int16_t> voice = voice_like(RATE);
    const wav::Bytes wav_file = wav::wav_16k_mono(voice);

    const upload::UploadBody as_wav = upload::prepare_upload(wav_file, UploadFormat::wav);
    // Asking for WAV must return the given file byte for byte.
    EXPECT_EQ(as_wav.bytes, wav_file);
    EXPECT_EQ(as_wav.file_name, "recording.wav");
    EXPECT_EQ(as_wav.content_type, "audio/wav");

    const upload::UploadBody as_flac = upload::prepare_upload(wav_file, UploadFormat::flac);
    EXPECT_EQ(as_flac.format, UploadFormat::flac);
    std::string error;
    const auto decoded = decode_flac(as_flac.bytes, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->samples, voice);

    const upload::UploadBody as_opus = upload::prepare_upload(wav_file, UploadFormat::opus);
    EXPECT_EQ(as_opus.format, UploadFormat::opus);
    EXPECT_TRUE(decode_ogg_opus(as_opus.bytes, &error)) << error;
}

TEST(PrepareUpload, SendsTheWavWithAWarningWhenTheEncoderCannotUseIt) {
    // A file the encoders cannot read (here a 48 kHz header) still goes out whole, as WAV.
    wav::Bytes odd_file = wav::wav_16k_mono(voice_like(800));
    // Bytes 24 to 27 hold the sample rate, low byte first. 0x80 and 0xBB make 0xBB80, which is
    // 48000; the upper two bytes are already zero for 16000 and can stay.
    odd_file[24] = 0x80;
    odd_file[25] = 0xBB;
    for (const UploadFormat format : {UploadFormat::flac, UploadFormat::opus}) {
        // A new capture for each format, so the warning logged for FLAC cannot satisfy the check
        // for Opus.
        LogCapture log;
        const upload::UploadBody body = upload::prepare_upload(odd_file, format);
        // The fallback must send the bytes it was given, odd header included, and not a WAV
        // rebuilt from samples.
        EXPECT_EQ(body.bytes, odd_file);
        EXPECT_EQ(body.file_name, "recording.wav");
        EXPECT_EQ(body.content_type, "audio/wav");
        EXPECT_TRUE(log.has_prefix(std::string("Encoding the upload as ") +
                                   upload::format_name(format) + " failed, sending WAV: "));
    }
}

TEST(WavSamples, ReadsBackWhatTheWavLayoutHolds) {
    // Full-scale values of both signs show that the byte order and the sign survive the round
    // trip.
    const std::vector<std::int16_t> samples = extremes(301);
    const wav::Bytes file = wav::wav_16k_mono(samples);
    EXPECT_EQ(wav::samples_of_16k_mono(file), samples);

    struct Broken {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    };
    // Each entry spoils one header field: the first letter of the RIFF tag, the channel count, the
    // bits per sample, and the second byte of the data size. The 301 samples take 602 bytes,
    // 0x025A, so 0xFF at offset 41 claims 65370 bytes, far more than the file holds.
    for (const Broken& b : {Broken{"not_riff", 0, 'X'}, Broken{"stereo", 22, 2},
                            Broken{"eight_bits", 34, 8}, Broken{"data_size_too_big", 41, 0xFF}}) {
        // A new copy each time, so only one byte is wrong and a rejection can be traced to that
        // field.
        wav::Bytes broken = file;
        broken[b.offset] = b.value;
        EXPECT_FALSE(wav::samples_of_16k_mono(broken)) << b.name;
    }
    // One byte short of the 44-byte header.
    EXPECT_FALSE(wav::samples_of_16k_mono(std::span(file).first(43))) << "truncated header";
}

}  // namespace
}  // namespace mirelo::testing
