#pragma once
// A private settings folder for one test, and small readers for what the history leaves in it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirelo::testing {

class TempFolder {
  public:
    // Must run inside a test, since current_test_info() is null outside one. Parameterized names
    // hold slashes, so "Sizes/Foo" and "Bar/0" become "Sizes_Foo_Bar_0", one folder instead of a
    // nested path.
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        // The process id keeps test processes that run side by side apart. Two objects in one test
        // get the same path, and the second would wipe the first.
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("mirelo_history_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the whole test run.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    // Splits at "\n" alone, so a "\r" stays in the line. A final newline adds no empty entry:
    // "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The permission bits of a file or folder.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<unsigned>(info.st_mode & 07777);
}

// A WAV file as the capture makes it: 44-byte header, then `samples` 16-bit samples that vary.
inline std::vector<std::uint8_t> sample_wav(std::size_t samples, int seed = 1) {
    std::vector<std::uint8_t> wav(44 + samples * 2, 0);
    const auto put_u32 = [&wav](std::size_t at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            wav[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    };
    // The recorder's layout: PCM, mono, 16000 Hz, 16 bits, so the pipeline can read it back.
    const char header[] = "RIFF\0\0\0\0WAVEfmt ";
    std::copy(header, header + 16, wav.begin());
    put_u32(4, static_cast<std::uint32_t>(36 + samples * 2));
    put_u32(16, 16);
    put_u32(20, 1 | (1u << 16));  // format 1 (PCM), one channel
    put_u32(24, 16000);
    put_u32(28, 32000);
    put_u32(32, 2 | (16u << 16));  // block align 2, 16 bits
    std::copy_n("data", 4, wav.begin() + 36);
    put_u32(40, static_cast<std::uint32_t>(samples * 2));
    for (std::size_t i = 0; i < samples * 2; ++i) {
        wav[44 + i] =
            static_cast<std::uint8_t>((i * 37 + static_cast<std::size_t>(seed) * 11) % 251);
    }
    return wav;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace mirelo::testing
