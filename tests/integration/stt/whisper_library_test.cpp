// The statically linked whisper.cpp and ggml as the program gets them: the instruction set the
// CPU backend was built for, ggml's quantisation (the model converter's q8_0) and its matrix
// product on the CPU backend, and whisper.cpp's refusal of files that are not models.
#include <ggml-cpu.h>
#include <ggml.h>
#include <whisper.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks the linked whisper.cpp and ggml through their C interfaces. The numeric tests feed sine
// values through q8_0 and use the same quantise-and-restore helper, once as the subject and once
// as the reference for a matrix product. The loading tests write small files, or name one that
// doesn't exist, and expect a null context. Small owning types release the ggml context, the
// temporary file and the log callback at the end of a test, even when an assertion leaves it
// early.
std::vector<float> sample_values(int count, float phase) {
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        values[static_cast<size_t>(i)] = std::sin(0.37F * static_cast<float>(i) + phase) * 2.5F;
    }
    return values;
}

std::vector<float> dequantised_q8_0(const std::vector<float>& values) {
    const auto count = static_cast<int64_t>(values.size());
    // q8_0 packs 32 values into 34 bytes, a 16-bit scale and 32 signed bytes, so 256 values need 8
    // blocks or 272 bytes. The count must be a multiple of 32.
    std::vector<char> blocks(ggml_row_size(GGML_TYPE_Q8_0, count));
    ggml_quantize_chunk(GGML_TYPE_Q8_0, values.data(), blocks.data(), 0, 1, count, nullptr);
    std::vector<float> restored(values.size());
    ggml_get_type_traits(GGML_TYPE_Q8_0)->to_float(blocks.data(), restored.data(), count);
    return restored;
}

// Owns a 4 MiB arena that ggml allocates itself. Tensor data, the graph and the work buffer of the
// computation all come out of it, so larger tensors may need a larger mem_size. Tensors die with
// the context and must not be used after it; copying is deleted because two owners would free it
// twice.
struct GgmlContext {
    ggml_context* context;
    GgmlContext() {
        ggml_init_params params{};
        params.mem_size = 4 << 20;
        context = ggml_init(params);
    }
    ~GgmlContext() { ggml_free(context); }
    GgmlContext(const GgmlContext&) = delete;
    GgmlContext& operator=(const GgmlContext&) = delete;
};

// A file in the temporary folder; the name is a path so that it can hold any character.
class TemporaryFile {
  public:
    TemporaryFile(const std::filesystem::path& name, const std::string& bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("mirelo-whisper-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-")) {
        // += extends the last path component, giving one file name of prefix and name; /= would
        // treat the prefix as a folder.
        path_ += name;
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TemporaryFile() { std::filesystem::remove(path_); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The path as whisper.cpp takes it: UTF-8.
    std::string utf8() const {
        const std::u8string text = path_.u8string();
        return {text.begin(), text.end()};
    }

  private:
    std::filesystem::path path_;
};

// Collects what whisper.cpp logs while it is alive.
class WhisperLogCapture {
  public:
    // The callback is global to the library and keeps this pointer, so the object must not be
    // copied and two captures must not overlap. The destructor puts whisper.cpp's default logging
    // back.
    WhisperLogCapture() { whisper_log_set(&WhisperLogCapture::append, this); }
    ~WhisperLogCapture() { whisper_log_set(nullptr, nullptr); }
    WhisperLogCapture(const WhisperLogCapture&) = delete;
    WhisperLogCapture& operator=(const WhisperLogCapture&) = delete;
    const std::string& text() const { return text_; }

  private:
    static void append(ggml_log_level /*level*/, const char* text, void* capture) {
        static_cast<WhisperLogCapture*>(capture)->text_ += text;
    }
    std::string text_;
};

// Lowest byte first: 0x67676d6c becomes 6c 6d 67 67.
std::string little_endian_u32(uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return bytes;
}

// The start of a tiny model's file (magic, hyperparameters, the mel filters' shape) and nothing
// after it: a download cut off early.
std::string cut_off_model_header() {
    // 4 bytes of magic, 11 hyperparameters and the two filter dimensions (80 by 201) make 4 + 11 *
    // 4 + 8 = 56 bytes. A loader next expects the filter values and finds the end of the file.
    std::string bytes = little_endian_u32(0x67676d6c);
    for (uint32_t value : {51865U, 1500U, 384U, 6U, 4U, 448U, 384U, 6U, 4U, 80U, 1U, 80U, 201U}) {
        bytes += little_endian_u32(value);
    }
    return bytes;
}

}  // namespace

TEST(WhisperLibrary, TheCpuBackendIsBuiltForX86_64V3AndNotForAvx512) {
    const std::string info = whisper_print_system_info();
    for (const char* feature : {"AVX = 1", "AVX2 = 1", "FMA = 1", "F16C = 1", "BMI2 = 1"}) {
        EXPECT_NE(info.find(feature), std::string::npos) << feature << " missing in: " << info;
    }
    // The name must not appear at all, not even as a feature reported as off.
    EXPECT_EQ(info.find("AVX512"), std::string::npos) << info;
    EXPECT_NE(std::string(whisper_version()), "");
}

TEST(WhisperLibrary, Q8_0QuantisationKeepsEachValueWithinOneStepOfItsBlock) {
    const std::vector<float> values = sample_values(256, 0.0F);
    const std::vector<float> restored = dequantised_q8_0(values);
    for (size_t block = 0; block < values.size(); block += 32) {
        float largest = 0.0F;
        for (size_t i = block; i < block + 32; ++i) {
            largest = std::max(largest, std::fabs(values[i]));
        }
        for (size_t i = block; i < block + 32; ++i) {
            // A block's step is its largest magnitude divided by 127, about 0.02 for a peak of
            // 2.5. Rounding costs up to half a step; the other half leaves room for the scale
            // being stored in 16 bits.
            EXPECT_NEAR(restored[i], values[i], largest / 127.0F) << "value " << i;
        }
    }
}

TEST(WhisperLibrary, TheCpuBackendMultipliesQ8_0WeightsAsTheirDequantisedValues) {
    constexpr int inner = 64;
    constexpr int rows = 8;
    constexpr int columns = 4;
    const std::vector<float> weights = sample_values(inner * rows, 0.5F);
    const std::vector<float> inputs = sample_values(inner * columns, 1.5F);

    GgmlContext ggml;
    ggml_tensor* a = ggml_new_tensor_2d(ggml.context, GGML_TYPE_Q8_0, inner, rows);
    ggml_quantize_chunk(GGML_TYPE_Q8_0, weights.data(), a->data, 0, rows, inner, nullptr);
    ggml_tensor* b = ggml_new_tensor_2d(ggml.context, GGML_TYPE_F32, inner, columns);
    std::copy(inputs.begin(), inputs.end(), static_cast<float*>(b->data));
    // This just records the operation; the values exist once the graph has been computed below.
    ggml_tensor* product = ggml_mul_mat(ggml.context, a, b);
    ggml_cgraph* graph = ggml_new_graph(ggml.context);
    ggml_build_forward_expand(graph, product);
    ASSERT_EQ(ggml_graph_compute_with_ctx(ggml.context, graph, 2), GGML_STATUS_SUCCESS);

    // Restored in one run of 512 values, yet with the same blocks as the 8 separate rows in the
    // tensor, because each row of 64 fills exactly two blocks. Using restored weights keeps their
    // quantisation error out of the comparison.
    const std::vector<float> used_weights = dequantised_q8_0(weights);
    const auto* result = static_cast<const float*>(product->data);
    for (int column = 0; column < columns; ++column) {
        for (int row = 0; row < rows; ++row) {
            double expected = 0.0;
            // The tolerance scales with the sum of absolute terms, since positive and negative
            // terms can cancel to a result near zero while their errors remain. In the result the
            // row index runs fastest: row 3 of column 2 is element 2 * 8 + 3 = 19.
            double magnitude = 0.0;
            for (int k = 0; k < inner; ++k) {
                const double term =
                    static_cast<double>(used_weights[row * inner + k]) * inputs[column * inner + k];
                expected += term;
                magnitude += std::fabs(term);
            }
            // The backend quantises the inputs to q8_0 as well: about one step in 127 per term.
            EXPECT_NEAR(result[column * rows + row], expected, magnitude / 100.0)
                << "row " << row << ", column " << column;
        }
    }
}

struct NotAModel {
    const char* case_name;
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NotAModel. Failures then show the case name instead of the object's raw bytes.
void PrintTo(const NotAModel& file, std::ostream* out) {
    *out << file.case_name;
}

class WhisperLibraryRefuses : public ::testing::TestWithParam<NotAModel> {};

TEST_P(WhisperLibraryRefuses, AFileThatIsNotAModel) {
    const TemporaryFile file(GetParam().case_name, GetParam().bytes);
    // Shows that the file was written in full, so a refusal can't come from a missing or shortened
    // file.
    ASSERT_EQ(std::filesystem::file_size(file.path()), GetParam().bytes.size());
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context =
        whisper_init_from_file_with_params(file.path().string().c_str(), params);
    EXPECT_EQ(context, nullptr);
    // Does nothing for the expected null, and releases the context if a file was accepted after
    // all.
    whisper_free(context);
}

// Each row gets further into the loader: no bytes, a wrong magic, the right magic with nothing
// behind it, then a complete header without the data it announces.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhisperLibraryRefuses,
    ::testing::Values(NotAModel{"an_empty_file", ""}, NotAModel{"a_text_file", "not a model\n"},
                      NotAModel{"the_magic_alone", little_endian_u32(0x67676d6c)},
                      NotAModel{"a_model_cut_off_after_its_header", cut_off_model_header()}),
    [](const ::testing::TestParamInfo<NotAModel>& info) {
        return std::string(info.param.case_name);
    });

TEST(WhisperLibrary, AMissingFileIsNoModel) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    const std::string missing =
        (std::filesystem::temp_directory_path() / "mirelo-no-such-model.bin").string();
    EXPECT_EQ(whisper_init_from_file_with_params(missing.c_str(), params), nullptr);
}

// Models live in the user's data folder, whose path holds the user's name: a Japanese name must
// reach the file (here a file with the wrong magic, so that opening and reading are told apart).
TEST(WhisperLibrary, AModelPathInJapaneseIsOpened) {
    const TemporaryFile file(std::filesystem::path(u8"音声モデル.bin"), "not a model\n");
    ASSERT_TRUE(std::filesystem::exists(file.path()));
    WhisperLogCapture log;
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    EXPECT_EQ(whisper_init_from_file_with_params(file.utf8().c_str(), params), nullptr);
    // This message comes after the file has been opened and its first four bytes read, so it
    // proves that the path arrived intact. Both checks depend on the wording of whisper.cpp's log.
    EXPECT_NE(log.text().find("bad magic"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("failed to open"), std::string::npos) << log.text();
}
