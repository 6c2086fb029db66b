// How long a request may take: an upload that keeps moving is never cut off, however slow the
// link; a transfer that stands still, a service that sits on the whole take and a link slower
// than the ceiling allows are given up with "Request timed out.". The client's limits are
// shortened to seconds and the slow link is a throttling proxy in front of the loopback server.
// Where the request's time went (upload, service) is measured on the same link.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "stt/stt_engine.h"
#include "support/http/loopback_http_server.h"
#include "support/http/throttling_proxy.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::ScriptedAnswer;
using testing::ThrottlingProxy;
using Clock = std::chrono::steady_clock;

constexpr const char* OPENAI_KEY = "sk-test-0123456789";
// 512 kbit/s. The client's own socket takes up to a few seconds of it at once, which the client
// counts as sent: the answer limit must outlast that.
constexpr double LINK_BYTES_PER_SECOND = 64'000.0;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct LimitCase {
    const char* name;
    std::size_t body_bytes;
    ScriptedAnswer answer;
    std::optional<std::size_t> stall_after;  // the link carries this many bytes, then nothing
    double ceiling_bytes_per_second;
    std::string outcome;  // the text heard, or the failure's text
    double at_least_s;    // the outcome comes no sooner than this...
    double at_most_s;     // ...and no later
};

class TransferLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TransferLimits, EndTheRequestOnlyWhenItStandsStill) {
    const LimitCase& c = GetParam();
    LoopbackHttpServer server;
    server.set_default_answer(c.answer);
    ThrottlingProxy link(server.port(), LINK_BYTES_PER_SECOND);
    if (c.stall_after) {
        link.stall_after(*c.stall_after);
    }
    HttpClientOptions options;
    options.connect_timeout = 2s;
    options.stall_timeout = 1s;
    options.answer_timeout = 4s;
    options.ceiling_bytes_per_second = c.ceiling_bytes_per_second;
    options.max_retries = 0;
    CloudSTTEngine engine(OPENAI_KEY, "whisper-1", CloudEndpoints{"", link.url("/v1")}, options);
    const std::vector<std::uint8_t> wav(c.body_bytes, 7);

    const auto start = Clock::now();
    std::string outcome;
    try {
        outcome = engine.transcribe_file(wav, "ja", "").text;
    } catch (const HttpError& e) {
        outcome = e.what();
    }
    const double took = seconds_since(start);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_GE(took, c.at_least_s);
    EXPECT_LE(took, c.at_most_s);
}

INSTANTIATE_TEST_SUITE_P(
    SlowLink, TransferLimits,
    ::testing::Values(
        // 400 kB at 64 kB/s: over six seconds, six times the stall limit, always moving.
        LimitCase{"AMovingUploadOutlastsEveryLimit", 400'000, ScriptedAnswer{.body = "届きました"},
                  std::nullopt, 2'000.0, "届きました", 5.5, 10.0},
        // The service thinks for longer than the stall limit, within its answer limit.
        LimitCase{"AServiceMayThinkLongerThanTheStallLimit", 4'000,
                  ScriptedAnswer{.body = "考えました", .delay = 1500ms}, std::nullopt, 2'000.0,
                  "考えました", 1.5, 5.0},
        // The link stops after 100 kB: given up a stall limit (plus a check) after the client's
        // socket filled.
        LimitCase{"AStalledUploadIsGivenUpAfterTheStallLimit", 800'000,
                  ScriptedAnswer{.body = "届かない"}, 100'000, 2'000.0, "Request timed out.", 2.0,
                  6.0},
        // The whole body arrived and the service says nothing: the answer limit, not the stall's.
        LimitCase{"ASilentServiceIsGivenUpAfterTheAnswerLimit", 4'000,
                  ScriptedAnswer{.never_answer = true}, std::nullopt, 2'000.0, "Request timed out.",
                  4.0, 8.0},
        // Moving, but slower than the ceiling's floor: 800 kB at 64 kB/s (12.5 s) against a
        // ceiling of 2 s (connection) + 4 s (answer) + 800 kB at 800 kB/s.
        LimitCase{"AnUploadSlowerThanTheCeilingsFloorEndsAtTheCeiling", 800'000,
                  ScriptedAnswer{.body = "遅すぎ"}, std::nullopt, 800'000.0, "Request timed out.",
                  6.5, 8.5},
        // An answer that trickles in pieces 300 ms apart keeps the transfer alive.
        LimitCase{"AnAnswerThatTricklesInIsReadToTheEnd", 4'000,
                  ScriptedAnswer{
                      .body = "ゆっくりと届いた答えです", .piece_bytes = 3, .piece_delay = 300ms},
                  std::nullopt, 2'000.0, "ゆっくりと届いた答えです", 3.0, 8.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine says where its time went: the upload over the slow link, then the service's work.
TEST(RequestTimes, TheUploadAndTheServiceTimeAreTheLinksAndTheServersShare) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = "内訳", .delay = 800ms});
    ThrottlingProxy link(server.port(), LINK_BYTES_PER_SECOND);
    CloudSTTEngine engine(OPENAI_KEY, "whisper-1", CloudEndpoints{"", link.url("/v1")});
    const std::vector<std::uint8_t> wav(192'000, 7);  // three seconds on the link

    const Transcription heard = engine.transcribe_file(wav, "ja", "");
    EXPECT_EQ(heard.text, "内訳");
    // The upload ends when the body's last byte left the program; what the system's socket still
    // held then counts as the service's time, so only their sum is the link's and the server's.
    EXPECT_GT(heard.upload_ms, 200.0);
    EXPECT_GE(heard.service_ms, 750.0);
    EXPECT_GE(heard.upload_ms + heard.service_ms, 3'000.0 + 750.0);
    EXPECT_LE(heard.upload_ms + heard.service_ms, heard.elapsed_ms + 1.0);
}

// Encoding is timed apart from the request: a FLAC take spends time in the encoder.
TEST(RequestTimes, EncodingIsTimedApartFromTheRequest) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = "符号化"});
    CloudSTTEngine engine(OPENAI_KEY, "whisper-1", CloudEndpoints{"", server.url("/v1")}, {},
                          upload::UploadFormat::flac);
    std::vector<std::int16_t> samples(16'000 * 10);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i * 7919) % 4000) - 2000;
    }
    const Transcription heard = engine.transcribe(samples, "ja", "");
    EXPECT_EQ(heard.text, "符号化");
    EXPECT_GT(heard.encode_ms, 0.0);
    EXPECT_GT(heard.upload_ms, 0.0);
    EXPECT_GT(heard.service_ms, 0.0);
}

}  // namespace
}  // namespace mirelo
