// The converter on made-up models: whisper.cpp's file layout where it matters (header, mel
// filters, vocabulary bytes, tensor names, shapes, types and values) and the models it refuses.
#include "models/whisper_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>

#include "model_file_reader.h"
#include "models/half_float.h"
#include "support/file_size_limit.h"
#include "support/synthetic_whisper.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using models::ModelConversionError;
using models::WeightType;

// Writes the model's files into a scratch folder and converts them.
class Conversion {
  public:
    // Only the input files are written here; converting is a separate call, so a test can first
    // damage an input or put a file at the output path.
    explicit Conversion(const SyntheticWhisper& model) { model.write(dir_.path()); }

    fs::path out() const { return dir_.path() / "ggml-test.bin"; }
    // Lets the converter's exceptions through, because the refusal tests look at their cause and
    // message.
    void run(WeightType weights, const models::ConversionOptions& options = {}) const {
        models::convert_whisper_model(dir_.path() / "model.safetensors",
                                      dir_.path() / "config.json", dir_.path() / "vocab.json",
                                      out(), weights, options);
    }
    // Goes through the file on disk rather than any result in memory, so the checks see the bytes
    // a reader of the model would get.
    StoredModel converted(WeightType weights) const {
        run(weights);
        return read_model_file(read_whole_file(out()));
    }
    const fs::path& dir() const { return dir_.path(); }

  private:
    ScratchDir dir_;
};

TEST(WhisperConverter, TheHeaderHoldsTheConfigurationInWhisperCppsOrder) {
    const SyntheticWhisper model;
    const StoredModel stored = Conversion(model).converted(WeightType::f16);

    EXPECT_EQ(stored.magic, 0x67676d6cU);
    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
    // n_text_state, n_text_head, n_text_layer, n_mels, ftype (1: mostly f16)
    const std::array<std::int32_t, 11> expected = {16, 6, 8, 2, 2, 4, 8, 2, 2, 80, 1};
    // The state size 8 and the vocabulary size 16 come back in the tensor shapes below: the token
    // embedding is {8, 16}. The header counts 16 entries although far fewer tokens are written to
    // the file.
    EXPECT_EQ(stored.hparams, expected);
}

TEST(WhisperConverter, TheMelFiltersAreLibrosasSlaneyFiltersForWhisper) {
    const StoredModel stored = Conversion(SyntheticWhisper{}).converted(WeightType::f16);

    ASSERT_EQ(stored.n_mel, 80);
    ASSERT_EQ(stored.n_fft, 201);
    ASSERT_EQ(stored.filters.size(), 80U * 201U);
    // librosa.filters.mel(sr=16000, n_fft=400, n_mels=80), as whisper.cpp's own files carry it.
    struct Known {
        int mel;
        int bin;
        float value;
    };
    // Mel 0 has weight in bin 1 alone, so its zero neighbours catch a table shifted by one bin.
    // The filters lie one after another, 201 bins each: mel 10, bin 11 is at 10 * 201 + 11 = 2021.
    // The tolerance of 1e-8 is only about five float steps at 0.0249.
    for (const Known known :
         {Known{0, 0, 0.0F}, Known{0, 1, 0.02486259490251541F}, Known{0, 2, 0.0F},
          Known{10, 10, 0.01990821771323681F}, Known{10, 11, 0.004954374860972166F},
          Known{79, 186, 0.000366741674952209F}, Known{79, 189, 0.0017657268326729536F}}) {
        EXPECT_NEAR(stored.filters[static_cast<std::size_t>(known.mel * 201 + known.bin)],
                    known.value, 1e-8)
            << "mel " << known.mel << ", bin " << known.bin;
    }
}

// ElementsAre fixes the count and the order as well, so an entry written for the special token
// would fail here too.
TEST(WhisperConverter, TokensAreWrittenAsTheRawBytesTheyStandFor) {
    const StoredModel stored = Conversion(SyntheticWhisper{}).converted(WeightType::f16);

    // "!", "Ġ" (a space), "ãģ" (the first two bytes of "あ"); <|endoftext|> is whisper.cpp's own.
    EXPECT_THAT(stored.tokens, ::testing::ElementsAre("!", " ", "\xE3\x81"));
}

TEST(WhisperConverter, TensorsGetWhisperCppsNamesShapesAndTypes) {
    const SyntheticWhisper model;
    const StoredModel stored = Conversion(model).converted(WeightType::f16);

    // 7 + 15 per encoder layer, 4 + 24 per decoder layer.
    EXPECT_EQ(stored.tensors.size(), 7U + 15 * 2 + 4 + 24 * 2);
    EXPECT_EQ(stored.tensors.size(), stored.tensor_order.size()) << "a name written twice";
    struct Expected {
        const char* name;
        std::int32_t type;
        std::vector<std::int32_t> ne;
    };
    // The innermost dimension comes first: {3, 80, 8} is a kernel of 3 over 80 mel inputs and 8
    // outputs. Convolution biases carry an extra dimension of 1, unlike the plain {8} of the other
    // biases. The first mlp matrix widens 8 to 32 and the second goes back, so their shapes mirror
    // each other.
    for (const Expected& expected : std::vector<Expected>{
             {"encoder.conv1.weight", 1, {3, 80, 8}},
             {"encoder.conv1.bias", 0, {1, 8}},
             {"encoder.conv2.weight", 1, {3, 8, 8}},
             {"encoder.positional_embedding", 0, {8, 6}},
             {"encoder.ln_post.bias", 0, {8}},
             {"encoder.blocks.1.attn.key.weight", 1, {8, 8}},
             {"encoder.blocks.1.attn.out.bias", 0, {8}},
             {"encoder.blocks.0.attn_ln.weight", 0, {8}},
             {"encoder.blocks.0.mlp.0.weight", 1, {8, 32}},
             {"encoder.blocks.0.mlp.2.weight", 1, {32, 8}},
             {"encoder.blocks.0.mlp_ln.bias", 0, {8}},
             {"decoder.token_embedding.weight", 1, {8, 16}},
             {"decoder.positional_embedding", 0, {8, 4}},
             {"decoder.ln.weight", 0, {8}},
             {"decoder.blocks.1.cross_attn.query.weight", 1, {8, 8}},
             {"decoder.blocks.1.cross_attn.value.bias", 0, {8}},
             {"decoder.blocks.1.cross_attn_ln.bias", 0, {8}},
         }) {
        const auto found = stored.tensors.find(expected.name);
        // Must stop the test, because the iterator is dereferenced next.
        ASSERT_NE(found, stored.tensors.end()) << expected.name;
        EXPECT_EQ(found->second.type, expected.type) << expected.name;
        EXPECT_EQ(found->second.ne, expected.ne) << expected.name;
    }
    EXPECT_EQ(stored.tensors.count("decoder.blocks.0.attn.key.bias"), 0U)
        << "Whisper's key projections have no bias";
}

// Shapes are listed innermost first, but the values must not be transposed: element i of the
// source stays element i of the file. The f16 comparison is exact too, so the synthetic values
// have to be ones that half precision holds without rounding.
TEST(WhisperConverter, ValuesKeepTheirOrderInF32AndF16Tensors) {
    const SyntheticWhisper model;
    const StoredModel stored = Conversion(model).converted(WeightType::f16);

    const std::vector<float> positions =
        f32_values(stored.tensors.at("encoder.positional_embedding").data);
    const std::vector<float> fc1 =
        f16_values(stored.tensors.at("encoder.blocks.1.mlp.0.weight").data);
    // 6 positions of 8 values, and 32 rows of 8. Without these checks an empty tensor would pass,
    // as the loops run over the stored size.
    ASSERT_EQ(positions.size(), 48U);
    ASSERT_EQ(fc1.size(), 256U);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i], SyntheticWhisper::value("model.encoder.embed_positions.weight", i));
    }
    for (std::size_t i = 0; i < fc1.size(); ++i) {
        EXPECT_EQ(fc1[i], SyntheticWhisper::value("model.encoder.layers.1.fc1.weight", i));
    }
}

// Comparing whole files covers the header, the order and the names along with the values. A half
// precision source must be widened for the tensors kept in f32, such as the positional embeddings,
// and must lose nothing in the f16 ones.
TEST(WhisperConverter, HalfPrecisionWeightsConvertToTheSameFile) {
    SyntheticWhisper half;
    half.half_precision = true;
    const Conversion from_f32(SyntheticWhisper{});
    const Conversion from_f16(half);
    from_f32.run(WeightType::f16);
    from_f16.run(WeightType::f16);

    EXPECT_EQ(read_whole_file(from_f32.out()), read_whole_file(from_f16.out()));
}

TEST(WhisperConverter, Q8ZeroQuantisesTheMatricesAndKeepsTheRest) {
    SyntheticWhisper model;
    // A q8_0 block covers 32 values of one row, so rows must be a multiple of 32 long. The default
    // size of 8 is refused, as the case rows_too_short_for_q8_0 shows.
    model.d_model = 32;
    const StoredModel stored = Conversion(model).converted(WeightType::q8_0);

    // The version counts in thousands: 2 * 1000 + 7. Index 10 is the ftype, the last header
    // number.
    EXPECT_EQ(stored.hparams[10], 2007) << "q8_0 (7) with ggml's quantisation version 2";
    EXPECT_EQ(stored.tensors.at("encoder.blocks.0.attn.query.weight").type, 8);
    EXPECT_EQ(stored.tensors.at("decoder.token_embedding.weight").type, 8);
    EXPECT_EQ(stored.tensors.at("decoder.blocks.1.mlp.2.weight").type, 8);
    // Convolution weights stay f16 even in a q8_0 file; biases and positional embeddings stay f32.
    EXPECT_EQ(stored.tensors.at("encoder.conv1.weight").type, 1);
    EXPECT_EQ(stored.tensors.at("encoder.conv2.bias").type, 0);
    EXPECT_EQ(stored.tensors.at("encoder.positional_embedding").type, 0);
    EXPECT_EQ(stored.tensors.at("decoder.positional_embedding").type, 0);
    EXPECT_EQ(stored.tensors.at("decoder.blocks.0.attn.query.bias").type, 0);

    // Each block of 32 is an f16 scale and 32 signed bytes: value = scale * byte, to within half
    // a step and the scale's own rounding to f16 (127 / 2048 of a step).
    const std::string& data = stored.tensors.at("encoder.blocks.0.mlp.0.weight").data;
    // 128 rows of 32 values make 128 blocks of 34 bytes, 4352 in all, so each block is exactly one
    // row.
    ASSERT_EQ(data.size(), 32U * 128U / 32U * 34U);
    for (std::size_t block = 0; block < data.size() / 34; ++block) {
        std::uint16_t scale_bits = 0;
        std::memcpy(&scale_bits, data.data() + block * 34, 2);
        const float scale = models::half_to_float(scale_bits);
        for (std::size_t i = 0; i < 32; ++i) {
            // Plain char may be unsigned, and then the byte 0xFF would read as 255 instead of -1.
            const auto q = static_cast<std::int8_t>(data[block * 34 + 2 + i]);
            const float expected =
                SyntheticWhisper::value("model.encoder.layers.0.fc1.weight", block * 32 + i);
            // Half a step is 0.5 and the rounded scale adds up to 127 / 2048, about 0.062, which
            // makes 0.562; 0.57 leaves a little room for float arithmetic.
            EXPECT_NEAR(scale * q, expected, scale * 0.57F) << "block " << block;
        }
    }
}

// A model the converter must refuse, and what its message names.
struct RefusedCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and no
    // two cases may share one.
    const char* name;
    SyntheticWhisper model;
    WeightType weights;
    // Only has to occur somewhere in the message, so the wording around it can change freely.
    const char* message_part;
};

// Lets a case state its one change to the default model inline. It takes a plain function pointer,
// so the lambda cannot capture anything.
SyntheticWhisper with(void (*change)(SyntheticWhisper&)) {
    SyntheticWhisper model;
    change(model);
    return model;
}

class RefusedModel : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedModel, IsAnErrorThatNamesTheFaultAndLeavesNoFile) {
    const RefusedCase& refused = GetParam();
    const Conversion conversion(refused.model);
    try {
        conversion.run(refused.weights);
        FAIL() << "converted";
    } catch (const ModelConversionError& error) {
        EXPECT_EQ(error.cause, ModelConversionError::Cause::invalid_model);
        EXPECT_THAT(error.what(), ::testing::HasSubstr(refused.message_part));
    }
    // Checked after the error is handled, so it holds whether the model was refused before the
    // output was created or halfway through writing it.
    EXPECT_FALSE(fs::exists(conversion.out()));
}

// The q8_0 case leaves the default model untouched, as the weight type alone makes it unfit. The
// lambda at the end names each test after its case instead of a number.
INSTANTIATE_TEST_SUITE_P(
    WhisperConverter, RefusedModel,
    ::testing::Values(
        RefusedCase{"a_missing_tensor",
                    with([](SyntheticWhisper& m) { m.omit = {"model.decoder.layers.1.fc2.bias"}; }),
                    WeightType::f16, "decoder.layers.1.fc2.bias"},
        RefusedCase{"an_unknown_tensor", with([](SyntheticWhisper& m) {
                        m.extra = {"model.encoder.layers.0.adapter.weight"};
                    }),
                    WeightType::f16, "encoder.layers.0.adapter.weight"},
        RefusedCase{"a_shape_the_configuration_does_not_give", with([](SyntheticWhisper& m) {
                        // Removing the tensor and adding it again under the same name keeps the
                        // name known, so only its shape can be the reason for the refusal.
                        m.omit = {"model.encoder.embed_positions.weight"};
                        m.extra = {"model.encoder.embed_positions.weight"};
                    }),
                    WeightType::f16, "encoder.embed_positions.weight"},
        RefusedCase{"rows_too_short_for_q8_0", SyntheticWhisper{}, WeightType::q8_0, "q8_0"},
        RefusedCase{"a_token_outside_the_byte_alphabet", with([](SyntheticWhisper& m) {
                        // The second token is ordinary text, not characters of GPT-2's byte
                        // alphabet, so it has no bytes to write.
                        m.tokens = {"!", "\xE3\x81\x82", "<|endoftext|>"};
                    }),
                    WeightType::f16, "\xE3\x81\x82"},
        RefusedCase{"a_gap_in_the_token_ids", with([](SyntheticWhisper& m) {
                        // The file stores tokens without their ids, so a reader counts them. With
                        // the special token left out at position 1, the quote sign would be read
                        // as token 1 instead of 2.
                        m.tokens = {"!", "<|endoftext|>", "\"", "#"};
                    }),
                    WeightType::f16, "vocab.json"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(WhisperConverter, ADamagedWeightsFileIsRefused) {
    const Conversion conversion(SyntheticWhisper{});
    const fs::path weights = conversion.dir() / "model.safetensors";
    const std::string whole = read_whole_file(weights);
    // The first loses the end of the tensor data, the second breaks off inside the JSON header,
    // and the third is too short even for the 8-byte header length.
    for (const std::string& damaged : {whole.substr(0, whole.size() - 10), whole.substr(0, 20),
                                       std::string("\xff\xff\xff\xff", 4)}) {
        write_whole_file(weights, damaged);
        EXPECT_THROW(conversion.run(WeightType::f16), ModelConversionError);
        // The next round depends on this as well: a file left here would itself cause a
        // ModelConversionError and hide whether the damage was noticed.
        EXPECT_FALSE(fs::exists(conversion.out()));
    }
}

// Cleaning up after an error must not remove a file that the conversion did not create, so the
// content is compared, not just the exception.
TEST(WhisperConverter, AnExistingFileAtTheOutputIsNeverOverwritten) {
    const Conversion conversion(SyntheticWhisper{});
    write_whole_file(conversion.out(), "someone's file");

    EXPECT_THROW(conversion.run(WeightType::f16), ModelConversionError);
    EXPECT_EQ(read_whole_file(conversion.out()), "someone's file");
}

TEST(WhisperConverter, CancellingStopsBeforeTheNextTensorAndRemovesTheFile) {
    const Conversion conversion(SyntheticWhisper{});
    std::atomic<bool> cancel{false};
    std::vector<std::uint64_t> reported;
    models::ConversionOptions options;
    // The options hold only a pointer, so the flag must live until run returns.
    options.cancel = &cancel;
    options.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        reported.push_back(done);
        EXPECT_LE(done, total);
        // The flag is set from inside the third report, so a converter that looked at it only at
        // the start would run on and report more than three times.
        if (reported.size() == 3) {
            cancel = true;
        }
    };
    try {
        conversion.run(WeightType::f16, options);
        FAIL() << "not cancelled";
    } catch (const ModelConversionError& error) {
        EXPECT_EQ(error.cause, ModelConversionError::Cause::cancelled);
    }
    EXPECT_EQ(reported.size(), 3U);
    EXPECT_FALSE(fs::exists(conversion.out()));
}

TEST(WhisperConverter, AFullDiskIsADiskFullErrorAndLeavesNoFile) {
    const Conversion conversion(SyntheticWhisper{});
    try {
        // The filters alone take 80 * 201 * 4 = 64320 bytes. The limit lives inside the try block,
        // so it is gone before the handler and the final check run.
        const FileSizeLimit full_after(20'000);  // the file outgrows it with the mel filters
        conversion.run(WeightType::f16);
        FAIL() << "converted onto a full disk";
    } catch (const ModelConversionError& error) {
        EXPECT_EQ(error.cause, ModelConversionError::Cause::disk_full) << error.what();
    }
    EXPECT_FALSE(fs::exists(conversion.out()));
}

}  // namespace
}  // namespace mirelo::testing
