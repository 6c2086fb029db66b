// The compressed uploads on the wire: the settings pick the format, the cloud engine encodes the
// take's samples and sends the file, and the loopback server decodes what it received.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/upload_encoding.h"
#include "audio/wav_encoding.h"
#include "stt/stt_engine.h"
#include "support/fake_settings.h"
#include "support/http/loopback_http_server.h"
#include "support/upload_decoding.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using testing::FakeSettings;
using testing::LoopbackHttpServer;
using upload::UploadFormat;

// Sends a generated take through the cloud engine to a loopback HTTP server and checks the file
// part of the requests that arrive. The parameterised test goes from settings to a chosen format
// to one request, whose file is decoded and compared with the samples. The other test gives the
// engine a WAV file on disk, and perhaps an upload encoded beforehand, has the first attempt
// answered with an error and compares the bytes of both requests. Both build on the same
// deterministic samples.
constexpr int RATE = 16000;

// Two seconds of a voiced vowel with a pause, the shape of a short dictation.
std::vector<std::int16_t> take_samples() {
    // 2 * 16000 gives 32000 samples; the pause covers indices 16001 to 23999, just under half a
    // second.
    std::vector<std::int16_t> out(2 * RATE);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const bool pause = i > out.size() / 2 && i < out.size() * 3 / 4;
        // The noise term runs from -32 to 31 and repeats every 64 samples; for i = 1 it is 37 - 32
        // = 5. The unsigned remainder joins a double before 32 is subtracted, so it can't wrap
        // below zero. The sum stays within about 7032 either way, well inside int16_t.
        out[i] = pause ? 0
                       : static_cast<std::int16_t>(5000 * std::sin(2 * std::numbers::pi * 200 * t) +
                                                   2000 * std::sin(2 * std::numbers::pi * 600 * t) +
                                                   (i * 37 % 64) - 32);
    }
    return out;
}

// One row: the settings to apply and the file part expected from them. content_type also selects
// the decoder in the test body, where anything but WAV and FLAC is decoded as Ogg Opus.
struct WireCase {
    const char* name;
    Json settings;  // members added to the defaults
    std::string file_name;
    std::string content_type;
};

class UploadOnTheWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(UploadOnTheWire, CarriesTheChosenFileThatDecodesToTheTake) {
    const WireCase& c = GetParam();
    FakeSettings settings;
    for (const auto& [key, value] : c.settings.items()) {
        settings.put(key, value);
    }
    LoopbackHttpServer server;
    server.set_default_answer({.body = "テキスト\n"});
    HttpClientOptions options;
    options.connect_timeout = 2s;
    options.stall_timeout = 10s;
    options.answer_timeout = 10s;
    // The engine always talks to the loopback server; the settings decide only the format, which
    // the factory hands to the engine as here.
    CloudSTTEngine engine("sk-test-0123456789", "whisper-1", CloudEndpoints{"", server.url("/v1")},
                          options, upload::choose_upload_format(settings));

    const std::vector<std::int16_t> samples = take_samples();
    const Transcription heard = engine.transcribe(samples, "ja");
    EXPECT_EQ(heard.text, "テキスト");

    const auto requests = server.requests();
    // An answer accepted on the first try must not lead to a second request; the assertion also
    // guards the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    const auto* file = requests[0].part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, c.file_name);
    EXPECT_EQ(file->content_type, c.content_type);
    // sent_bytes counts the file part alone, without the other form fields or the multipart
    // framing.
    EXPECT_EQ(heard.sent_bytes, file->body.size());
    const std::span<const std::uint8_t> received(
        reinterpret_cast<const std::uint8_t*>(file->body.data()), file->body.size());
    std::string error;
    if (c.content_type == "audio/wav") {
        EXPECT_EQ(wav::samples_of_16k_mono(received), samples);
    } else if (c.content_type == "audio/flac") {
        const auto decoded = testing::decode_flac(received, &error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(decoded->sample_rate, 16000u);
        EXPECT_EQ(decoded->samples, samples);
    } else {
        // Opus is lossy, so the samples can't be compared one by one as for WAV and FLAC; the
        // channel count and the length are checked instead.
        const auto decoded = testing::decode_ogg_opus(received, &error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(decoded->channels, 1);
        // Opus decodes at 48 kHz, three times the take's rate, so 32000 samples become 96000. The
        // tolerance of 960 is 20 ms at that rate: 95040 to 96960 passes.
        EXPECT_NEAR(static_cast<double>(decoded->pcm_total), samples.size() * 3.0, 960.0);
    }
}

// The rows pin the order of decisions: a valid upload_format wins even over a base URL; an absent
// or unusable one (an unknown string, a number) gives WAV when either base URL is set and FLAC
// otherwise. The row names become part of the test names, so they must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, UploadOnTheWire,
    ::testing::Values(
        WireCase{"no_key_sends_flac", Json::object(), "recording.flac", "audio/flac"},
        WireCase{"groq_base_url_sends_wav",
                 {{"groq_base_url", "http://127.0.0.1:1/openai/v1"}},
                 "recording.wav",
                 "audio/wav"},
        WireCase{"openai_base_url_sends_wav",
                 {{"openai_base_url", "http://127.0.0.1:1/v1"}},
                 "recording.wav",
                 "audio/wav"},
        WireCase{"wav", {{"upload_format", "wav"}}, "recording.wav", "audio/wav"},
        WireCase{"flac", {{"upload_format", "flac"}}, "recording.flac", "audio/flac"},
        WireCase{"opus", {{"upload_format", "opus"}}, "recording.ogg", "audio/ogg"},
        WireCase{"flac_despite_a_base_url",
                 {{"upload_format", "flac"}, {"openai_base_url", "http://127.0.0.1:1/v1"}},
                 "recording.flac",
                 "audio/flac"},
        WireCase{"bad_value_sends_the_default",
                 {{"upload_format", "m4a"}},
                 "recording.flac",
                 "audio/flac"},
        WireCase{"bad_value_with_a_base_url_sends_wav",
                 {{"upload_format", 1}, {"groq_base_url", "http://127.0.0.1:1/openai/v1"}},
                 "recording.wav",
                 "audio/wav"}),
    [](const auto& info) { return std::string(info.param.name); });
// The take as the capture leaves it: the WAV file written while recording and the upload encoded
// meanwhile. The request carries them as they are (nothing is encoded again, nothing is read into
// memory for WAV), on the first try and on a retry alike.
TEST(TakeOnTheWire, SendsTheTakesFileOrItsReadyUploadAsTheyAre) {
    const std::vector<std::int16_t> samples = take_samples();
    // The process id keeps test processes that run at the same time from writing the same file.
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                       ("take_on_the_wire_" + std::to_string(::getpid()) + ".wav");
    const wav::Bytes wav_bytes = wav::wav_16k_mono(samples);
    // The temporary stream closes at the end of this statement, which flushes the bytes before the
    // engine opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav_bytes.data()),
               static_cast<std::streamsize>(wav_bytes.size()));
    // A marker no encoder makes: only this very body can reach the server.
    upload::UploadBody ready = upload::encode_flac(samples);
    ready.bytes.push_back(0x42);

    struct Case {
        const char* name;
        UploadFormat format;
        // Not owned: points at ready above, or is null when no upload was prepared.
        const upload::UploadBody* encoded;
        std::string expected;
    };
    const std::string wav_text(wav_bytes.begin(), wav_bytes.end());
    const std::string ready_text(ready.bytes.begin(), ready.bytes.end());
    for (const Case& c :
         {Case{"wav from the file", UploadFormat::wav, nullptr, wav_text},
          Case{"wav from the file, an upload of another format aside", UploadFormat::wav, &ready,
               wav_text},
          Case{"the flac made while recording", UploadFormat::flac, &ready, ready_text}}) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.enqueue({.status = 503, .body = "busy"});  // the retry sends the body again
        server.set_default_answer({.body = "テキスト\n"});
        HttpClientOptions options;
        options.connect_timeout = 2s;
        options.stall_timeout = 10s;
        options.answer_timeout = 10s;
        options.initial_retry_delay = 10ms;
        CloudSTTEngine engine("sk-test-0123456789", "whisper-1",
                              CloudEndpoints{"", server.url("/v1")}, options, c.format);
        TakeAudio take;
        // Set in every case, so the FLAC row also shows that a ready upload of the chosen format
        // is sent rather than the file.
        take.wav_file = file;
        take.encoded = c.encoded;
        const Transcription heard = engine.transcribe_take(take, "ja");
        EXPECT_EQ(heard.text, "テキスト");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests) {
            const auto* part = request.part("file");
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->body, c.expected);
        }
        EXPECT_EQ(requests[1].part("file")->filename,
                  c.format == UploadFormat::wav ? "recording.wav" : "recording.flac");
        // The size of one body, although it went over the wire twice.
        EXPECT_EQ(heard.sent_bytes, c.expected.size());
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace mirelo
