// The memory one long take costs, from its first block to the end of its request: the peak
// resident size over the figure before the take, and what stays resident after it, for a 300 s
// take in each upload format, side by side:
//   in_memory  the blocks held until the stop, joined, made a WAV, encoded, sent (as before)
//   live       the blocks written to the take's file and encoded as they come (LiveTake), the
//              request body sent from the file or from the upload made meanwhile
// The request goes to a server on the loopback interface that reads the body and answers at once.
// Figures are in MB and as a multiple of the take's WAV size (9.6 MB for 300 s). The in_memory
// form is the earlier path without its last copy (the form field no longer copies the body).
//
//   build/<dir>/bench/memory/bench_memory
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/live_take.h"
#include "audio/upload_encoding.h"
#include "audio/wav_encoding.h"
#include "platform/machine.h"
#include "stt/stt_engine.h"

namespace mirelo {
namespace {

using upload::UploadFormat;
constexpr int SECONDS = 300;
constexpr std::size_t BLOCK = 1024;
constexpr double MB = 1024.0 * 1024.0;

// Resident figures of this process from /proc/self/status, in bytes.
long long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::atoll(line.c_str() + std::strlen(field) + 1) * 1024;
        }
    }
    return -1;
}
// Makes the peak figure start again from the current one.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Reads each request's body and answers "text" at once; one connection at a time.
class SinkServer {
  public:
    SinkServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0) {
            throw std::runtime_error("cannot listen on the loopback interface");
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~SinkServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  private:
    void loop() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            serve(client);
            ::close(client);
        }
    }
    static void serve(int client) {
        std::string head;
        char chunk[65536];
        std::size_t end = std::string::npos;
        while (end == std::string::npos) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return;
            }
            head.append(chunk, static_cast<std::size_t>(got));
            end = head.find("\r\n\r\n");
        }
        const std::size_t at = head.find("Content-Length: ");
        std::size_t left = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        const std::size_t have = head.size() - end - 4;
        left = left > have ? left - have : 0;
        while (left > 0) {
            const ssize_t got = ::recv(client, chunk, std::min(left, sizeof chunk), 0);
            if (got <= 0) {
                return;
            }
            left -= static_cast<std::size_t>(got);
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\ntext";
        ::send(client, answer.data(), answer.size(), 0);
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Voice-like: a 180 Hz tone with two overtones under a syllable-rate envelope, a pause of a
// fifth of every 5 s, and a little noise; FLAC makes about half the WAV's size of it, as of speech.
std::int16_t sample_at(std::size_t i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double envelope = std::max(0.0, std::sin(2 * M_PI * 3.0 * t));
    const bool pause = (i / 16000) % 5 == 4;
    const double voice = pause ? 0.0
                               : envelope * (6000 * std::sin(2 * M_PI * 180 * t) +
                                             2500 * std::sin(2 * M_PI * 360 * t) +
                                             1200 * std::sin(2 * M_PI * 540 * t));
    const auto noise = static_cast<double>(static_cast<int>((i * 2654435761u) >> 24 & 0xff) - 128);
    return static_cast<std::int16_t>(voice + noise / 4);
}

void BM_MemoryOf300sTake(benchmark::State& state) {
    const auto format = static_cast<UploadFormat>(state.range(0));
    const bool live = state.range(1) != 0;
    state.SetLabel(std::string(upload::format_name(format)) + (live ? " live" : " in_memory"));
    const double wav_bytes = wav::HEADER_SIZE + 2.0 * 16000 * SECONDS;
    SinkServer server;
    HttpClientOptions options;
    options.max_retries = 0;
    CloudSTTEngine engine("sk-bench", "whisper-1", CloudEndpoints{"", server.url()}, options,
                          format);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("mirelo-bench-memory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::size_t total = static_cast<std::size_t>(16000) * SECONDS;
    std::vector<std::int16_t> block(BLOCK);
    double peak = 0.0;
    double after = 0.0;
    double upload = 0.0;
    for (auto _ : state) {
        platform::release_free_memory();
        const long long idle = status_kb("VmRSS:");
        reset_peak();
        if (live) {
            std::filesystem::remove(dir / "take.wav");
            LiveTake take(LiveTakeOptions{dir / "take.wav", format});
            for (std::size_t at = 0; at < total; at += BLOCK) {
                for (std::size_t i = 0; i < BLOCK; ++i) {
                    block[i] = sample_at(at + i);
                }
                take.add(block);
            }
            const FinishedTake done = take.finish();
            TakeAudio audio;
            audio.wav_file = done.file;
            audio.encoded = done.encoded ? &*done.encoded : nullptr;
            upload = static_cast<double>(engine.transcribe_take(audio, "ja").sent_bytes);
        } else {
            std::deque<std::vector<std::int16_t>> blocks;
            for (std::size_t at = 0; at < total; at += BLOCK) {
                for (std::size_t i = 0; i < BLOCK; ++i) {
                    block[i] = sample_at(at + i);
                }
                blocks.push_back(block);
            }
            std::vector<std::int16_t> joined;
            joined.reserve(total);
            for (const auto& b : blocks) {
                joined.insert(joined.end(), b.begin(), b.end());
            }
            blocks.clear();
            const wav::Bytes wav_file = wav::wav_16k_mono(joined);
            joined = {};
            const auto samples = wav::samples_of_16k_mono(wav_file);
            upload = static_cast<double>(engine.transcribe(*samples, "ja").sent_bytes);
        }
        peak = static_cast<double>(status_kb("VmHWM:") - idle);
        // As the dictation worker does at its end.
        platform::release_free_memory();
        after = static_cast<double>(status_kb("VmRSS:") - idle);
    }
    std::filesystem::remove_all(dir);
    state.counters["peak_over_idle_MB"] = peak / MB;
    state.counters["peak_per_wav_size"] = peak / wav_bytes;
    state.counters["after_take_MB"] = after / MB;
    state.counters["upload_MB"] = upload / MB;
}
BENCHMARK(BM_MemoryOf300sTake)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelo

BENCHMARK_MAIN();
