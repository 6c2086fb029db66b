// Upload figures: bytes per second of speech for WAV, FLAC and Opus, the encoding time of a 60 s
// take on the worker, and the time from the release to the last byte received by a server that
// reads at 2 Mbit/s, over a warm connection. Ratios are taken side by side in one run and printed
// at the end.
//
// The speech is espeak-ng's Japanese voice, resampled to 16 kHz mono with sox (scripts/install-deps
// installs both), cut to 5, 15 and 60 s, each also with a faint noise floor (RMS 30, about
// -60 dBFS) mixed in, as a real microphone adds.
//
//   build/<dir>/bench/upload/bench_upload

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/upload_encoding.h"
#include "audio/wav_encoding.h"
#include "stt/stt_engine.h"

namespace mirelo {
namespace {

using Clock = std::chrono::steady_clock;
using upload::UploadFormat;

constexpr int RATE = 16000;
// Two bytes per sample, so 32,000 bytes per second of speech, without a header. This is the base
// of ratio_to_wav.
constexpr double WAV_BYTES_PER_SECOND = 2.0 * RATE;
// 2 Mbit/s is 250,000 bytes per second. The 1,920,000 sample bytes of a 60 s WAV therefore take at
// least 7.68 s to get through, and that sets the scale of the figures for the last byte.
constexpr double THROTTLE_BYTES_PER_SECOND = 2'000'000.0 / 8.0;
constexpr double NOISE_RMS = 30.0;

// Sentences of everyday dictation; spoken one after the other until the take is long enough.
constexpr const char* SENTENCES[] = {
    "きょうは、あさからあめがふっています。",
    "あしたのかいぎは、ごごさんじからにかわりました。",
    "しりょうは、メールでおくりますので、かくにんしてください。",
    "このけんについて、もういちど、はなしあいたいとおもいます。",
    "えきまえのきっさてんで、じゅうじにまちあわせましょう。",
    "らいしゅうのしゅっちょうは、おおさかとなごやです。",
};

// 16 kHz mono samples of `command`'s raw output.
std::vector<std::int16_t> read_raw(const std::string& command) {
    // The command's output is read as samples in the machine's own byte order, with no header to
    // skip. fread counts whole samples here, not bytes, so `got` can be used directly as the
    // length to append.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run: " + command);
    }
    std::vector<std::int16_t> samples;
    std::int16_t buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, sizeof(std::int16_t), 4096, pipe)) > 0) {
        samples.insert(samples.end(), buffer, buffer + got);
    }
    // pclose waits for the shell, whose status for a pipeline is normally that of its last
    // command. The check for an empty result also catches a run that ended with success but gave
    // no sound.
    if (pclose(pipe) != 0 || samples.empty()) {
        throw std::runtime_error("espeak-ng or sox failed (scripts/install-deps installs them)");
    }
    return samples;
}

// The text goes into the shell command between single quotes, so a sentence must not contain one
// itself.
std::vector<std::int16_t> spoken_sentence(const char* text) {
    return read_raw(std::string("espeak-ng -v ja --stdout '") + text +
                    "' 2>/dev/null | sox -t wav - -t raw -r 16000 -c 1 -b 16 -e signed-integer -"
                    " 2>/dev/null");
}

// Speech of exactly `seconds`, sentences in turn with a short pause between them.
std::vector<std::int16_t> speech_of(int seconds) {
    // The sentences are synthesised once per process, on the first call; takes of every length are
    // then cut from the same recordings.
    static const std::vector<std::vector<std::int16_t>> spoken = [] {
        std::vector<std::vector<std::int16_t>> all;
        for (const char* sentence : SENTENCES) {
            all.push_back(spoken_sentence(sentence));
        }
        return all;
    }();
    const std::size_t wanted = static_cast<std::size_t>(seconds) * RATE;
    std::vector<std::int16_t> take;
    // The loop runs past the wanted length and the resize below cuts the take back, possibly in
    // the middle of a sentence. Each pause is RATE / 4 = 4,000 zero samples, a quarter of a
    // second; a 5 s take is 80,000 samples in all.
    for (std::size_t i = 0; take.size() < wanted; ++i) {
        const auto& sentence = spoken[i % spoken.size()];
        take.insert(take.end(), sentence.begin(), sentence.end());
        take.insert(take.end(), RATE / 4, 0);
    }
    take.resize(wanted);
    return take;
}

std::vector<std::int16_t> with_noise_floor(std::vector<std::int16_t> take) {
    // The fixed seed gives the same noise on each run, so encoded sizes can be compared between
    // runs. With a mean of zero, the standard deviation passed to the distribution is also the RMS
    // of the noise.
    std::mt19937 random(20261221);
    std::normal_distribution<double> noise(0.0, NOISE_RMS);
    for (auto& sample : take) {
        // Noise on a loud sample can leave the 16-bit range, and converting such a double to
        // int16_t would be undefined; the clamp comes before the cast for that reason.
        sample = static_cast<std::int16_t>(
            std::clamp(static_cast<double>(sample) + noise(random), -32768.0, 32767.0));
    }
    return take;
}

// Builds each take on first use and keeps it. The reference stays valid after the lock is
// released, because a std::map does not move its elements when others are added and nothing is
// erased here. The lock is held during the synthesis too, so a second caller waits instead of
// building the same take again.
const std::vector<std::int16_t>& take(int seconds, bool noisy) {
    static std::map<std::pair<int, bool>, std::vector<std::int16_t>> cache;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = cache.find({seconds, noisy});
    if (it == cache.end()) {
        std::vector<std::int16_t> clean = speech_of(seconds);
        it =
            cache.emplace(std::pair{seconds, noisy}, noisy ? with_noise_floor(clean) : clean).first;
    }
    return it->second;
}

upload::UploadBody encode(UploadFormat format, const std::vector<std::int16_t>& samples) {
    // WAV leaves the switch and reaches the return below it, which also gives a value outside the
    // named formats a defined result.
    switch (format) {
        case UploadFormat::flac:
            return upload::encode_flac(samples);
        case UploadFormat::opus:
            return upload::encode_opus(samples);
        case UploadFormat::wav:
            break;
    }
    return upload::encode_wav(samples);
}

const char* name_of(UploadFormat format) {
    return upload::format_name(format);
}

// ---- figures gathered for the summary ----

struct Key {
    std::string what;
    UploadFormat format;
    // Sorts by name first and by format second, so the formats of one figure are neighbours in the
    // map. print_summary() relies on this to print one row per name.
    bool operator<(const Key& other) const {
        return what != other.what ? what < other.what : format < other.format;
    }
};
std::map<Key, double> figures;
std::mutex figures_mutex;

// A later value for the same name and format replaces the earlier one.
void note(const std::string& what, UploadFormat format, double value) {
    std::lock_guard lock(figures_mutex);
    figures[{what, format}] = value;
}

// ---- bytes per second of speech ----

void BM_UploadSize(benchmark::State& state) {
    const auto format = static_cast<UploadFormat>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    const bool noisy = state.range(2) != 0;
    const auto& samples = take(seconds, noisy);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = encode(format, samples).bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    // The whole body counts, with whatever the format adds around the speech. For example, 16,000
    // bytes for 5 s are 3,200 bytes per second, a ratio of 0.1 to WAV.
    const double per_second = static_cast<double>(bytes) / seconds;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_s"] = per_second;
    state.counters["ratio_to_wav"] = per_second / WAV_BYTES_PER_SECOND;
    state.SetLabel(std::string(name_of(format)) + " " + std::to_string(seconds) + "s" +
                   (noisy ? " noise floor" : " clean"));
    note("size " + std::to_string(seconds) + "s" + (noisy ? " noisy" : " clean"), format,
         static_cast<double>(bytes));
}

void size_arguments(benchmark::internal::Benchmark* b) {
    // The formats are passed as the numbers of UploadFormat and cast back in the benchmark. Three
    // formats, three lengths and two kinds of noise make 18 cases.
    for (const int format : {0, 1, 2}) {
        for (const int seconds : {5, 15, 60}) {
            for (const int noisy : {0, 1}) {
                b->Args({format, seconds, noisy});
            }
        }
    }
}
BENCHMARK(BM_UploadSize)->Apply(size_arguments)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- encoding time of a 60 s take (both encoders are single-threaded: one core) ----

void BM_Encode60s(benchmark::State& state) {
    const auto format = static_cast<UploadFormat>(state.range(0));
    // Fetched before the loop, so that synthesising the speech is not part of the encoding time.
    const auto& samples = take(60, state.range(1) != 0);
    std::vector<double> ms;
    for (auto _ : state) {
        // What the cloud engine does: from the take's samples to the request body.
        const auto start = Clock::now();
        benchmark::DoNotOptimize(upload::prepare_upload(std::span(samples), format));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // The summary takes the median, index 7 of the 15 sorted times, so a single slow iteration
    // does not shift it as it would a mean.
    std::sort(ms.begin(), ms.end());
    state.SetLabel(std::string(name_of(format)) + (state.range(1) ? " noise floor" : " clean"));
    note(std::string("encode 60s ms") + (state.range(1) ? " noisy" : " clean"), format,
         ms[ms.size() / 2]);
}
BENCHMARK(BM_Encode60s)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// ---- release to the last byte received at 2 Mbit/s ----

// An HTTP/1.1 server on the loopback interface that reads request bodies at 2 Mbit/s and notes
// when the last byte of each body arrived. One connection at a time, kept alive.
class ThrottledServer {
  public:
    ThrottledServer() {
        // A failed socket() needs no check of its own: bind() then fails on the descriptor -1 and
        // the constructor throws.
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 4) != 0) {
            throw std::runtime_error("cannot listen on the loopback interface");
        }
        // The port was left at zero in the address, which lets the system choose a free one;
        // getsockname() tells which. The thread starts last, when the descriptor and the port are
        // set.
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    // The flag is set before the shutdown, which on Linux wakes a blocked accept() so that the
    // loop can end. The join also waits for serve() if a connection is still open, so the client
    // has to have closed its side by then.
    ~ThrottledServer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    // Stamp of the latest finished body, whichever request it belonged to. serve() answers after
    // the stamp is written, so a client that has its answer reads the time of its own request.
    Clock::time_point last_body_byte() const {
        std::lock_guard lock(mutex_);
        return last_byte_;
    }
    Clock::time_point first_body_byte() const {
        std::lock_guard lock(mutex_);
        return first_byte_;
    }

  private:
    void accept_loop() {
        while (!stopping_) {
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            // Blocks until the client closes or an error occurs. Another connection waits in the
            // listen queue for that long.
            serve(fd);
            ::close(fd);
        }
    }

    void serve(int fd) {
        // Lives across the requests of a connection, since one recv() can bring the end of the
        // headers together with the start of the body, or bytes of the next request.
        std::string buffer;
        char chunk[4096];
        for (;;) {
            std::size_t header_end = buffer.find("\r\n\r\n");
            while (header_end == std::string::npos) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) {
                    return;
                }
                buffer.append(chunk, static_cast<std::size_t>(got));
                header_end = buffer.find("\r\n\r\n");
            }
            const std::string head = buffer.substr(0, header_end);
            buffer.erase(0, header_end + 4);
            std::size_t body = 0;
            const std::size_t at = head.find("Content-Length: ");
            if (at != std::string::npos) {
                // 16 is the length of "Content-Length: "; stoul stops at the line's end. A request
                // without this header is taken to have no body.
                body = std::stoul(head.substr(at + 16));
            }
            if (!read_body_throttled(fd, buffer, body)) {
                return;
            }
            // Three kana of three UTF-8 bytes each make the 9 bytes announced. A HEAD request gets
            // the same headers but no body; sending one would be read as the start of the next
            // answer.
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                "Content-Length: 9\r\n\r\n" +
                std::string(head.rfind("HEAD", 0) == 0 ? "" : "テスト");
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE
            // it would raise otherwise ends the process by default.
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
        }
    }

    // Reads `size` body bytes (some may already be in `buffer`) no faster than the throttle.
    bool read_body_throttled(int fd, std::string& buffer, std::size_t size) {
        const auto start = Clock::now();
        // Body bytes that arrived with the headers count as received at once. No more than `size`
        // are removed, so what follows them stays in the buffer for the next request.
        std::size_t done = std::min(size, buffer.size());
        buffer.erase(0, done);
        char chunk[2048];
        bool first_seen = done > 0;
        if (first_seen) {
            std::lock_guard lock(mutex_);
            first_byte_ = Clock::now();
        }
        while (done < size) {
            // The moment at which `done` bytes would have passed at the throttled rate: after
            // 25,000 bytes, 100 ms from the start. Each deadline is worked out from the start, so
            // delays in single sleeps do not add up.
            const auto due =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                            static_cast<double>(done) / THROTTLE_BYTES_PER_SECOND));
            std::this_thread::sleep_until(due);
            // Asking for no more than the rest of the body keeps recv() from taking bytes of a
            // following request, which would be lost in `chunk`.
            const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, size - done), 0);
            if (got <= 0) {
                return false;
            }
            if (!first_seen) {
                first_seen = true;
                std::lock_guard lock(mutex_);
                first_byte_ = Clock::now();
            }
            done += static_cast<std::size_t>(got);
        }
        // The last byte can only count once the throttle would have let it through.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        static_cast<double>(size) / THROTTLE_BYTES_PER_SECOND)));
        std::lock_guard lock(mutex_);
        last_byte_ = Clock::now();
        return true;
    }

    int listen_fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor's thread writes it while the server's thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    Clock::time_point last_byte_{};
    Clock::time_point first_byte_{};
};

void BM_ReleaseToLastByteAt2Mbit(benchmark::State& state) {
    const auto format = static_cast<UploadFormat>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    const std::vector<std::int16_t>& samples = take(seconds, true);
    // Declared before the engine and so destroyed after it: the server's destructor waits for its
    // thread, which may still be reading from the engine's connection.
    ThrottledServer server;
    CloudSTTEngine engine("sk-bench", "whisper-1", CloudEndpoints{"", server.base_url()}, {},
                          format);
    // The connection is warm by the release: the press warmed it while the user spoke.
    engine.transcribe_file(wav::wav_16k_mono(std::vector<std::int16_t>(16, 0)), "ja", "");
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto released = Clock::now();
        const Transcription heard = engine.transcribe(samples, "ja", "");
        // Both times come from the same steady clock in one process, so they can be subtracted.
        // The figure ends at the server's stamp and leaves out the answer's way back.
        const double figure =
            std::chrono::duration<double, std::milli>(server.last_body_byte() - released).count();
        state.SetIterationTime(figure / 1000.0);
        ms.push_back(figure);
        bytes = heard.sent_bytes;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(std::string(name_of(format)) + " " + std::to_string(seconds) + "s");
    note("release to last byte " + std::to_string(seconds) + "s ms", format, ms[ms.size() / 2]);
}
BENCHMARK(BM_ReleaseToLastByteAt2Mbit)
    ->ArgsProduct({{0, 1, 2}, {15, 60}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- release to the first byte, the take encoded while it was recorded ----

// The take as the recorder leaves it at the release: its WAV sealed on disk, and the upload
// format fed block by block while the user spoke, the last block still to encode.
void BM_ReleaseToFirstByteEncodedWhileRecording(benchmark::State& state) {
    const auto format = static_cast<UploadFormat>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    const std::vector<std::int16_t>& samples = take(seconds, true);
    constexpr std::size_t BLOCK = 1024;
    // Start of the incomplete block at the end. A 60 s take has 960,000 samples: 937 blocks of
    // 1,024 reach 959,488, and 512 samples remain to be fed after the release.
    const std::size_t last_block = samples.size() - samples.size() % BLOCK;
    // The process number in the name keeps runs at the same time from overwriting each other's
    // file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("mirelo_bench_take_" + std::to_string(::getpid()) + ".wav");
    {
        const wav::Bytes bytes = wav::wav_16k_mono(samples);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before an engine is given its path.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ThrottledServer server;
    CloudSTTEngine engine("sk-bench", "whisper-1", CloudEndpoints{"", server.base_url()}, {},
                          format);
    engine.transcribe_file(wav::wav_16k_mono(std::vector<std::int16_t>(16, 0)), "ja", "");
    std::vector<double> ms;
    for (auto _ : state) {
        // Each iteration feeds a fresh encoder. The full blocks go in before the clock starts, as
        // they would during the recording; WAV has no encoder and is sent from the file.
        std::unique_ptr<upload::UploadEncoder> encoder;
        if (format != UploadFormat::wav) {
            encoder = upload::make_upload_encoder(format);
            for (std::size_t at = 0; at < last_block; at += BLOCK) {
                encoder->feed(std::span(samples).subspan(at, BLOCK));
            }
        }
        const auto released = Clock::now();
        // Declared outside the `if` because audio.encoded points into it and the body must live
        // until transcribe_take() returns.
        std::optional<upload::UploadBody> body;
        if (encoder) {
            // The last samples and finish() are inside the measured time: this is the work that is
            // left when the user lets go.
            encoder->feed(std::span(samples).subspan(last_block));
            body = encoder->finish();
        }
        TakeAudio audio;
        audio.wav_file = file;
        audio.encoded = body ? &*body : nullptr;
        engine.transcribe_take(audio, "ja");
        const double figure =
            std::chrono::duration<double, std::milli>(server.first_body_byte() - released).count();
        state.SetIterationTime(figure / 1000.0);
        ms.push_back(figure);
    }
    std::filesystem::remove(file);
    std::sort(ms.begin(), ms.end());
    state.SetLabel(std::string(name_of(format)) + " " + std::to_string(seconds) + "s");
    note("release to first byte " + std::to_string(seconds) + "s ms", format, ms[ms.size() / 2]);
}
BENCHMARK(BM_ReleaseToFirstByteEncodedWhileRecording)
    ->ArgsProduct({{0, 1, 2}, {60}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void print_summary() {
    std::printf(
        "\nside by side (ratio to WAV; goals: size FLAC <= 0.70, Opus <= 0.10; "
        "release to last byte FLAC <= 0.75, Opus <= 0.15; encoding FLAC <= 30 ms, "
        "Opus <= 150 ms)\n");
    std::printf("%-32s %12s %12s %12s %8s %8s\n", "figure", "wav", "flac", "opus", "flac/wav",
                "opus/wav");
    std::string last;
    // One row per name, printed at its first key; the other formats of that name are skipped.
    for (const auto& [key, value] : figures) {
        if (key.what == last) {
            continue;
        }
        last = key.what;
        // A format that a filter left out is inserted here as 0. Adding to a std::map does not
        // disturb the running loop, and the new key has the same name, so it is skipped. Without a
        // WAV figure the ratios print as 0 and nothing is divided by zero.
        const double wav = figures[{key.what, UploadFormat::wav}];
        const double flac = figures[{key.what, UploadFormat::flac}];
        const double opus = figures[{key.what, UploadFormat::opus}];
        std::printf("%-32s %12.1f %12.1f %12.1f %8.3f %8.3f\n", key.what.c_str(), wav, flac, opus,
                    wav > 0 ? flac / wav : 0.0, wav > 0 ? opus / wav : 0.0);
    }
}

}  // namespace
}  // namespace mirelo

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the benchmarks, when all figures have been noted.
    mirelo::print_summary();
    return 0;
}
