// The converter's parts on their own: GPT-2's byte alphabet, half precision rounding, the mel
// filter bank's shape, and the output file's full-disk report.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "models/gpt2_bytes.h"
#include "models/half_float.h"
#include "models/mel_filters.h"
#include "models/output_file.h"
#include "support/file_size_limit.h"
#include "support/synthetic_whisper.h"

namespace mirelo::testing {
namespace {

struct TokenCase {
    const char* token;
    std::optional<std::string> bytes;
};

TEST(Gpt2Bytes, EachCharacterOfATokenStandsForOneByte) {
    for (const TokenCase& example : std::vector<TokenCase>{
             {"hello", std::string("hello")},
             {"\xC4\xA0the", std::string(" the")},                       // Ġ: a space
             {"\xC4\x8A", std::string("\n")},                            // Ċ: a line feed
             {"\xC4\x80", std::string(1, '\0')},                         // Ā: byte 0
             {"\xC3\xA3\xC4\xA3", std::string("\xE3\x81")},              // ãģ: part of "あ"
             {"\xC3\xA3\xC4\xA3\xC4\xA4", std::string("\xE3\x81\x82")},  // ãģĤ: "あ"
             {"\xC5\x83", std::string("\xAD")},                          // Ń: the last moved byte
             {"\xC2\xAD", std::nullopt},      // U+00AD is itself moved, so never in a token
             {"\xE3\x81\x82", std::nullopt},  // "あ" as text is not in the alphabet
             {"\xC4", std::nullopt},          // a broken UTF-8 sequence
             {" ", std::nullopt},             // a space is always spelt Ġ
         }) {
        EXPECT_EQ(models::gpt2_token_bytes(example.token), example.bytes) << example.token;
    }
}

TEST(HalfFloat, RoundsToTheNearestHalfWithTiesToEven) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    for (const Case example :
         {Case{0.0F, 0x0000}, Case{-0.0F, 0x8000}, Case{1.0F, 0x3C00}, Case{-2.0F, 0xC000},
          Case{65504.0F, 0x7BFF}, Case{65520.0F, 0x7C00},  // rounds up to infinity
          Case{1.0F + 1.0F / 2048, 0x3C00},                // a tie: to even
          Case{1.0F + 3.0F / 2048, 0x3C02},                // a tie: to even (up)
          Case{5.960464477539063e-8F, 0x0001},             // the smallest subnormal
          Case{6.103515625e-05F, 0x0400}}) {               // the smallest normal
        EXPECT_EQ(models::float_to_half(example.value), example.half) << example.value;
        if ((example.half & 0x7C00) != 0x7C00) {
            EXPECT_EQ(models::float_to_half(models::half_to_float(example.half)), example.half);
        }
    }
    EXPECT_TRUE(std::isnan(models::half_to_float(models::float_to_half(std::nanf("")))));
}

TEST(MelFilters, EachOf128FiltersIsOneTriangleRisingAlongTheBins) {
    const std::vector<float> filters = models::slaney_mel_filters(128);
    ASSERT_EQ(filters.size(), 128U * 201U);
    int previous_peak = -1;
    for (int mel = 0; mel < 128; ++mel) {
        int peak = 0;
        for (int bin = 0; bin < 201; ++bin) {
            const float weight = filters[static_cast<std::size_t>(mel * 201 + bin)];
            EXPECT_GE(weight, 0.0F);
            if (weight > filters[static_cast<std::size_t>(mel * 201 + peak)]) {
                peak = bin;
            }
        }
        EXPECT_GE(peak, previous_peak) << "mel " << mel;
        previous_peak = peak;
    }
    EXPECT_GT(previous_peak, 190) << "the last filter ends at the Nyquist frequency";
}

TEST(OutputFile, AWriteThatFindsTheDiskFullSaysSo) {
    const ScratchDir dir;
    models::OutputFile file = models::OutputFile::create_new(dir.path() / "model.bin");
    const std::string block(1 << 20, 'm');
    try {
        const FileSizeLimit full_after(100'000);
        file.write(block.data(), block.size());
        file.finish();
        FAIL() << "wrote past a full disk";
    } catch (const models::FileWriteError& error) {
        EXPECT_TRUE(error.disk_full) << error.what();
    }
}

TEST(OutputFile, OtherFailuresAreNotAFullDisk) {
    const ScratchDir dir;
    try {
        models::OutputFile::create_new(dir.path() / "missing" / "model.bin");
        FAIL() << "created a file in a missing folder";
    } catch (const models::FileWriteError& error) {
        EXPECT_FALSE(error.disk_full) << error.what();
    }
}

}  // namespace
}  // namespace mirelo::testing
