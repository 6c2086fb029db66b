// Resampling to 16 kHz mono, the WAV layout and the level figure.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/audio_capture.h"
#include "audio/wav_encoding.h"

namespace mirelo::testing {
namespace {

// Builds interleaved takes whose left channel follows a known pattern, resamples them and compares
// the output with a separate calculation of the same interpolation. Output length m is the scaled
// input length rounded down, and the m output samples are spread evenly from the first source
// frame to the last, so both ends are kept exactly. The layout tests then read the WAV header at
// fixed offsets, and check that encoding in one pass equals resampling followed by wrapping. The
// level test works on plain sample lists.
std::vector<std::int16_t> ramp(std::size_t frames, int channels) {
    std::vector<std::int16_t> out(frames * static_cast<std::size_t>(channels));
    // The left value starts at -10000, climbs by 7 per frame and drops back after passing 9999.
    // The subtraction is unsigned and wraps for small f, but the cast to 16 bits brings back the
    // negative number.
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Left: a sawtooth that exercises fractions; right: a constant the output must not
            // show.
            out[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                c == 0 ? static_cast<std::int16_t>((f * 7) % 20000 - 10000)
                       : static_cast<std::int16_t>(-31000);
        }
    }
    return out;
}

// The value at source position x of channel 0, the way the resampler defines it.
std::int16_t expected_at(const std::vector<std::int16_t>& src, int channels, std::size_t n,
                         double x) {
    const auto i = static_cast<std::size_t>(std::floor(x));
    // At or past the last frame there is no right-hand neighbour to interpolate with, so the last
    // sample is returned. n must be at least 1, or n - 1 wraps.
    if (i >= n - 1) {
        return src[(n - 1) * static_cast<std::size_t>(channels)];
    }
    const double a = src[i * static_cast<std::size_t>(channels)];
    const double b = src[(i + 1) * static_cast<std::size_t>(channels)];
    // Linear interpolation, limited to the 16-bit range, then cut toward zero: between -10 and -1
    // at fraction 0.5 the value is -5.5 and gives -5.
    return static_cast<std::int16_t>(
        std::trunc(std::clamp(a + (x - double(i)) * (b - a), -32768.0, 32767.0)));
}

TEST(Resampling, FortyEightKiloHertzStereoGivesTheLeftChannelAtEvenlySpreadPositions) {
    const auto src = ramp(48000, 2);
    const auto out = AudioCapture::_resample_to_16k(src, 2, 48000);
    ASSERT_EQ(out.size(), 16000u);
    for (std::size_t k = 0; k < out.size(); ++k) {
        // Position k * (n - 1) / (m - 1) with n = 48000 and m = 16000. k = 15999 lands exactly on
        // 47999, the last frame.
        const double x = double(k) * 47999.0 / 15999.0;
        ASSERT_EQ(out[k], expected_at(src, 2, 48000, x)) << "k=" << k;
    }
    EXPECT_EQ(out.front(), src.front());
    // The last frame's left sample; index 47999 * 2 + 1 would be the constant right channel.
    EXPECT_EQ(out.back(), src[47999 * 2]);
}

// The expected count is in output samples, while frames counts one sample per channel.
struct LengthCase {
    const char* what;
    std::size_t frames;
    int channels;
    int rate;
    std::size_t expected;
};

class ResampledLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ResampledLength, IsTheFloorOfTheScaledLength) {
    const LengthCase& c = GetParam();
    const auto src = ramp(c.frames, c.channels);
    const auto out = AudioCapture::_resample_to_16k(src, c.channels, c.rate);
    EXPECT_EQ(out.size(), c.expected) << c.what;
    // front() on an empty vector is undefined, and the empty take does give one.
    if (!out.empty()) {
        EXPECT_EQ(out.front(), src.front()) << c.what;
    }
}

// One second at 44.1 kHz gives 44100 * 16000 / 44100 = 16000. Two frames at 48 kHz would scale to
// 0.67 and round down to nothing, so they are passed through unchanged and 2 is expected; a rate
// of 0 passes its 10 samples through likewise.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResampledLength,
    ::testing::Values(LengthCase{"44.1 kHz, one second", 44100, 1, 44100, 16000},
                      LengthCase{"16 kHz stays as it is", 1234, 1, 16000, 1234},
                      LengthCase{"16 kHz stereo keeps the left channel", 1000, 2, 16000, 1000},
                      LengthCase{"8 kHz doubles", 100, 1, 8000, 200},
                      LengthCase{"one 8 kHz sample becomes two copies of it", 1, 1, 8000, 2},
                      LengthCase{"too short for one output sample", 2, 1, 48000, 2},
                      LengthCase{"exactly one output sample", 3, 1, 48000, 1},
                      LengthCase{"an empty take", 0, 1, 48000, 0},
                      LengthCase{"an unusable rate keeps the samples", 10, 1, 0, 10}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Resampling, KeepsOnlyChannelZeroUnchangedAt16k) {
    const std::vector<std::int16_t> stereo = {1, -1, 2, -2, 3, -3};
    EXPECT_EQ(AudioCapture::_resample_to_16k(stereo, 2, 16000),
              (std::vector<std::int16_t>{1, 2, 3}));
}

TEST(Resampling, TruncatesTowardZero) {
    // 32 kHz to 16 kHz over 4 samples: m = 2, positions 0 and 3.
    const std::vector<std::int16_t> src = {-5, 0, 0, 7};
    EXPECT_EQ(AudioCapture::_resample_to_16k(src, 1, 32000), (std::vector<std::int16_t>{-5, 7}));
    // 5 samples at 24 kHz: m = 3, positions 0, 2 and 4.
    const std::vector<std::int16_t> odd = {-3, -4, 1, 10, 5};
    EXPECT_EQ(AudioCapture::_resample_to_16k(odd, 1, 24000), (std::vector<std::int16_t>{-3, 1, 5}));
    // 10 samples at 48 kHz: m = 3, positions 0, 4.5, 9; -10 + 0.5 * (-1 - -10) = -5.5 -> -5.
    std::vector<std::int16_t> ten(10, 0);
    ten[4] = -10;
    ten[5] = -1;
    ten[9] = 4;
    // Rounding down would give -6 in the middle, so this case tells truncation toward zero apart
    // from floor.
    EXPECT_EQ(AudioCapture::_resample_to_16k(ten, 1, 48000), (std::vector<std::int16_t>{0, -5, 4}));
}

TEST(WavLayout, HasThe44ByteHeaderAndLittleEndianSamples) {
    const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768};
    const WavBytes wav = wav::wav_16k_mono(samples);
    ASSERT_EQ(wav.size(), 44u + 10u);
    // Each byte is widened to 32 bits before shifting, so the top one cannot run into a sign bit.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(wav[at]) | std::uint32_t(wav[at + 1]) << 8 |
               std::uint32_t(wav[at + 2]) << 16 | std::uint32_t(wav[at + 3]) << 24;
    };
    const auto u16 = [&](std::size_t at) { return std::uint16_t(wav[at] | wav[at + 1] << 8); };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 54 - 8 = 46.
    EXPECT_EQ(u32(4), 36u + 10u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 16000u);
    // Bytes per second: 16000 samples of two bytes in one channel.
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32(40), 10u);
    const std::vector<std::uint8_t> data(wav.begin() + 44, wav.end());
    // Two's complement, low byte first: -1 is FF FF, 32767 is FF 7F and -32768 is 00 80.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));
}

TEST(WavLayout, TheOnePassEncodingEqualsResamplingThenWrapping) {
    const auto take = ramp(44100, 2);
    // Covers the rate that needs no resampling as well as two that do, each with a stereo take.
    for (int rate : {16000, 44100, 48000}) {
        EXPECT_EQ(wav::wav_16k_mono_from(take, 2, rate),
                  wav::wav_16k_mono(wav::resample_to_16k(take, 2, rate)))
            << rate;
    }
    EXPECT_EQ(wav::wav_16k_mono_from({}, 1, 48000).size(), 44u);
}

TEST(WavLayout, AnEmptyTakeIsAHeaderAlone) {
    EXPECT_EQ(wav::wav_16k_mono({}).size(), 44u);
}

TEST(Level, IsTheRootMeanSquareOverEveryChannel) {
    // An empty list must give 0, not the NaN of 0 / 0.
    EXPECT_EQ(wav::rms({}), 0.0);
    const std::vector<std::int16_t> samples = {3, -4, 3, -4};
    // The squares 9, 16, 9 and 16 add up to 50, and 50 / 4 is 12.5.
    EXPECT_DOUBLE_EQ(wav::rms(samples), std::sqrt(12.5));
    const std::vector<std::int16_t> full(8, -32768);
    // Each square is 2^30 and eight of them make 2^33, so a 32-bit sum would overflow.
    EXPECT_DOUBLE_EQ(wav::rms(full), 32768.0);
}

}  // namespace
}  // namespace mirelo::testing
