/*
 * Loads a tab-separated table of test sentences and turns kana into 16-bit samples. The sound is
 * made by two external programs chained in one shell command, which exchange files in a scratch
 * folder that lives as long as the call. The samples are in memory before that folder goes.
 */
#include "support/speech/kana_speech.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// An empty part at the end is dropped and an empty line gives no parts: "a,b," splits into "a" and
// "b". A sentence line whose third column is empty therefore counts as two columns and is refused.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// A folder of its own for one conversion, removed afterwards.
class ScratchFolder {
  public:
    ScratchFolder() {
        static std::atomic<int> made{0};
        // The process id keeps parallel test programs apart, the counter the conversions within
        // one program.
        path_ = fs::temp_directory_path() /
                ("mirelo_speech_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
        // A process that was killed may have left a folder of the same name, and its files must
        // not be taken for new ones.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<KanaSentence> read_kana_sentences(const fs::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::vector<KanaSentence> sentences;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> columns = split(line, '\t');
        if (columns.size() < 3) {
            throw std::runtime_error(file.string() + ": a line without three columns: " + line);
        }
        sentences.push_back(KanaSentence{columns[0], columns[1], split(columns[2], ',')});
    }
    return sentences;
}

std::vector<std::int16_t> spoken_by_espeak(const std::string& kana) {
    const ScratchFolder folder;
    const fs::path text = folder.path() / "text.txt";
    const fs::path spoken = folder.path() / "spoken.wav";
    const fs::path raw = folder.path() / "speech.raw";
    // The text goes through a file, so no character of it reaches the shell.
    std::ofstream(text, std::ios::binary) << kana;
    // The stream that wrote the text was a temporary, so the file is already closed and complete
    // here. `&&` keeps sox from running after a failed espeak-ng, and either failure makes the
    // status non-zero.
    const std::string command = "espeak-ng -v ja -s 140 -f '" + text.string() + "' -w '" +
                                spoken.string() + "' && sox '" + spoken.string() +
                                "' -r 16000 -c 1 -b 16 -e signed -t raw '" + raw.string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("espeak-ng and sox are needed (scripts/install-deps)");
    }
    const std::string bytes = read_bytes(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Low byte first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1. Without the unsigned
        // casts a byte from 0x80 up would be sign-extended and spoil the other half.
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

}  // namespace mirelo::testing
