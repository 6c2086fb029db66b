// The look at a model file before whisper.cpp reads it, on small files laid out by hand: a whole
// one passes, and each kind of damage gives its reason.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "stt/local/model_file_check.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

// Written twice, in the header and at the head of the filters, and the two must agree: a case
// below turns the second into 5 and expects damage.
constexpr int MELS = 4;
constexpr int BINS = 201;

// Bytes go out in the machine's own order. set_i32 does the same, so an overwritten field reads
// back like a built one.
void put_i32(std::string& out, std::int32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

// Offsets of the fields the cases damage.
struct Layout {
    // Points at the filters' mel count. The case that keeps 100 bytes from here cuts inside the
    // filter data, which starts after 8 bytes of counts.
    std::size_t filter_mels = 0;
    // The three tokens take 5, 6 and 5 bytes with their lengths, so a cut 13 bytes from here falls
    // inside the third length.
    std::size_t first_token_length = 0;
    std::size_t tensor_type = 0;
    std::size_t tensor_ne0 = 0;
};

// A model file of whisper.cpp's layout: the header, MELS filters, three tokens and two tensors
// (an f32 vector and a q8_0 matrix of two 32-value rows).
std::string model_bytes(Layout& layout) {
    std::string out;
    put_i32(out, 0x67676d6c);
    for (std::int32_t value : {3, 1500, 8, 1, 1, 448, 8, 1, 1, MELS, 1}) {
        put_i32(out, value);
    }
    layout.filter_mels = out.size();
    put_i32(out, MELS);
    put_i32(out, BINS);
    out.append(static_cast<std::size_t>(MELS) * BINS * 4, '\0');
    put_i32(out, 3);
    layout.first_token_length = out.size();
    for (const std::string token : {"a", "\xE6\x97", "\xA5"}) {  // raw bytes, as tokens are
        put_i32(out, static_cast<std::int32_t>(token.size()));
        out += token;
    }
    const std::string vector_name = "encoder.ln_post.weight";
    // Each tensor is laid out as dimension count, name length, type, the dimensions, the name and
    // then the data.
    put_i32(out, 1);
    put_i32(out, static_cast<std::int32_t>(vector_name.size()));
    put_i32(out, 0);  // f32
    put_i32(out, 8);
    out += vector_name;
    out.append(8 * 4, '\0');
    const std::string matrix_name = "decoder.token_embedding.weight";
    put_i32(out, 2);
    put_i32(out, static_cast<std::int32_t>(matrix_name.size()));
    layout.tensor_type = out.size();
    put_i32(out, 8);  // q8_0: blocks of 32 values in 34 bytes
    layout.tensor_ne0 = out.size();
    // One row is exactly one block. The cases put in 31, which is no whole block, and -32, which
    // would pass a test for divisibility and needs a check of the sign.
    put_i32(out, 32);
    put_i32(out, 2);
    out += matrix_name;
    // Two rows of one block, 68 bytes, end the file, so removing or adding a single byte is enough
    // to break the expected size.
    out.append(2 * 34, '\0');
    return out;
}

// Keeps the length, so the other offsets stay right; at + 4 must lie within bytes.
void set_i32(std::string& bytes, std::size_t at, std::int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

struct CheckCase {
    const char* name;
    // Null for the undamaged file. The layout is passed in because the offsets are known only
    // after the bytes are built.
    std::function<void(std::string&, const Layout&)> damage;
    std::string problem;  // empty: the file passes
};

class ModelFileCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ModelFileCheck, NamesWhatIsWrong) {
    const CheckCase& c = GetParam();
    Layout layout;
    std::string bytes = model_bytes(layout);
    if (c.damage) {
        c.damage(bytes, layout);
    }
    // The process id and the case name keep test processes that run at once from sharing a file.
    const fs::path file = fs::temp_directory_path() /
                          ("mirelo_model_check_" + std::to_string(::getpid()) + "_" + c.name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the check opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(local::model_file_problem(file), c.problem);
    fs::remove(file);
}

const std::string CUT_SHORT = "ファイルが途中で切れています";
const std::string DAMAGED = "モデルファイルが壊れています";

// A surplus byte gets the same reason as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Files, ModelFileCheck,
    ::testing::Values(
        CheckCase{"a_whole_file_passes", nullptr, ""},
        CheckCase{"another_magic_is_not_a_model", [](std::string& b, const Layout&) { b[0] = 'G'; },
                  "whisper.cpp のモデルファイルではありません"},
        CheckCase{"cut_inside_the_last_tensor", [](std::string& b, const Layout&) { b.pop_back(); },
                  CUT_SHORT},
        CheckCase{"a_byte_after_the_last_tensor",
                  [](std::string& b, const Layout&) { b.push_back('\0'); }, CUT_SHORT},
        CheckCase{"cut_inside_the_filters",
                  [](std::string& b, const Layout& l) { b.resize(l.filter_mels + 100); },
                  CUT_SHORT},
        CheckCase{"cut_before_any_tensor",
                  [](std::string& b, const Layout& l) { b.resize(l.first_token_length + 13); },
                  CUT_SHORT},
        CheckCase{"filters_for_another_mel_count",
                  [](std::string& b, const Layout& l) { set_i32(b, l.filter_mels, MELS + 1); },
                  DAMAGED},
        CheckCase{
            "a_token_longer_than_any",
            [](std::string& b, const Layout& l) { set_i32(b, l.first_token_length, 0x7fffff00); },
            DAMAGED},
        CheckCase{"a_type_ggml_does_not_have",
                  [](std::string& b, const Layout& l) { set_i32(b, l.tensor_type, 4); }, DAMAGED},
        CheckCase{"a_type_number_out_of_range",
                  [](std::string& b, const Layout& l) { set_i32(b, l.tensor_type, 9999); },
                  DAMAGED},
        CheckCase{"a_row_that_is_no_whole_number_of_blocks",
                  [](std::string& b, const Layout& l) { set_i32(b, l.tensor_ne0, 31); }, DAMAGED},
        CheckCase{"a_negative_dimension",
                  [](std::string& b, const Layout& l) { set_i32(b, l.tensor_ne0, -32); }, DAMAGED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelFileCheck, AMissingFileAndAFolderAreNamedAsSuch) {
    const fs::path missing = fs::temp_directory_path() / "mirelo_no_such_model.bin";
    EXPECT_EQ(local::model_file_problem(missing), "ファイルがありません");
    EXPECT_EQ(local::model_file_problem(fs::temp_directory_path()), "通常のファイルではありません");
}

}  // namespace
}  // namespace mirelo
