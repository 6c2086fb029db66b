// The take written to its file while it is recorded: what is on the disk at any moment, the sealed
// file at the end, and a disk that refuses the writes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "audio/live_take.h"
#include "support/file_size_limit.h"
#include "support/upload_decoding.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using upload::UploadFormat;

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::int16_t> ramp(std::size_t count, int start = 0) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>((static_cast<int>(i) + start) * 7 % 20000 - 10000);
    }
    return samples;
}

class LiveTakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("live_take_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(LiveTakeTest, EveryBlockIsOnTheDiskAsItArrivesAndTheEndSealsTheHeader) {
    const fs::path file = dir_ / "take.wav";
    const std::vector<std::int16_t> first = ramp(16000);
    const std::vector<std::int16_t> second = ramp(1024, 16000);
    LiveTake take(LiveTakeOptions{file, UploadFormat::flac});
    take.add(first);
    // What a kill at this moment leaves: the header and every sample so far.
    std::vector<std::uint8_t> on_disk = file_bytes(file);
    ASSERT_EQ(on_disk.size(), wav::HEADER_SIZE + first.size() * 2);
    EXPECT_EQ(std::memcmp(on_disk.data() + wav::HEADER_SIZE, first.data(), first.size() * 2), 0);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    take.add(second);
    const FinishedTake done = take.finish();
    EXPECT_EQ(done.file, file);
    EXPECT_FALSE(done.wav) << "the file is the one copy of the samples";
    EXPECT_TRUE(done.not_saved.empty());
    std::vector<std::int16_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(file_bytes(file), wav::wav_16k_mono(all));
    ASSERT_TRUE(done.encoded);
    std::string error;
    const auto decoded = decode_flac(done.encoded->bytes, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->samples, all);
}

TEST_F(LiveTakeTest, ADiscardedTakeLeavesNoFile) {
    const fs::path file = dir_ / "take.wav";
    {
        LiveTake take(LiveTakeOptions{file, std::nullopt});
        take.add(ramp(2048));
        take.discard();
        EXPECT_FALSE(fs::exists(file));
    }
    {
        LiveTake unfinished(LiveTakeOptions{file, UploadFormat::opus});
        unfinished.add(ramp(2048));
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(LiveTakeTest, AnExistingFileIsNeverOverwritten) {
    const fs::path file = dir_ / "take.wav";
    std::ofstream(file) << "someone else's";
    LiveTake take(LiveTakeOptions{file, std::nullopt});
    take.add(ramp(100));
    const FinishedTake done = take.finish();
    EXPECT_TRUE(done.file.empty());
    ASSERT_TRUE(done.wav);
    EXPECT_EQ(*done.wav, wav::wav_16k_mono(ramp(100)));
    EXPECT_FALSE(done.not_saved.empty());
    EXPECT_EQ(file_bytes(file).size(), std::strlen("someone else's"));
}

// A full disk (here: a file size limit, which fails the write the same way) at the start or in
// the middle of the take: the take goes on in memory, whole, and says why it is not on the disk.
TEST_F(LiveTakeTest, ADiskThatRefusesTheWritesKeepsTheWholeTakeInMemoryAndSaysSo) {
    struct Case {
        const char* name;
        rlim_t limit;
    };
    for (const Case& c : {Case{"nothing fits", 0}, Case{"the middle of the take", 20000}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / (std::string(c.name) + ".wav");
        const std::vector<std::int16_t> samples = ramp(48000);
        FinishedTake done;
        {
            FileSizeLimit full(c.limit);
            LiveTake take(LiveTakeOptions{file, UploadFormat::flac});
            for (std::size_t at = 0; at < samples.size(); at += 1024) {
                take.add(std::span(samples).subspan(
                    at, std::min<std::size_t>(1024, samples.size() - at)));
            }
            done = take.finish();
        }
        EXPECT_TRUE(done.file.empty());
        EXPECT_FALSE(fs::exists(file)) << "no partial file stays behind";
        EXPECT_FALSE(done.not_saved.empty());
        ASSERT_TRUE(done.wav);
        EXPECT_EQ(*done.wav, wav::wav_16k_mono(samples));
        ASSERT_TRUE(done.encoded) << "the upload does not need the disk";
    }
}

}  // namespace
}  // namespace mirelo::testing
