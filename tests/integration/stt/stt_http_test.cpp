// The cloud engine and its HTTP client against a real HTTP server on the loopback interface.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stt/stt_engine.h"
#include "support/http/loopback_http_server.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::ScriptedAnswer;
using Clock = std::chrono::steady_clock;

// The prefix decides the service: with the gsk_ key the tests expect requests at the first
// CloudEndpoints address, with the sk- key at the second. Changing a prefix here would send
// requests to the other address.
constexpr const char* OPENAI_KEY = "sk-test-0123456789";
constexpr const char* GROQ_KEY = "gsk_test_0123456789";

// Limits short enough that a failing case ends in seconds, and retry delays of 10 to 40 ms so that
// cases with several attempts stay fast. Options not set here keep the client's defaults.
HttpClientOptions quick_options() {
    HttpClientOptions options;
    options.connect_timeout = 2s;
    options.stall_timeout = 5s;
    options.answer_timeout = 5s;
    options.initial_retry_delay = 10ms;
    options.max_retry_delay = 40ms;
    return options;
}

std::vector<std::uint8_t> wav_bytes() {
    std::vector<std::uint8_t> bytes(44 + 320);
    const std::string header = "RIFF";
    std::copy(header.begin(), header.end(), bytes.begin());
    for (std::size_t i = 44; i < bytes.size(); ++i) {
        // Since 7 is odd, 256 consecutive values of i give each byte value once, so 320 of them
        // cover them all. The first is 44 * 7 = 308, stored as 52.
        bytes[i] = static_cast<std::uint8_t>(i * 7);  // includes CR, LF and zero bytes
    }
    return bytes;
}

// The base address ends in a slash on purpose: RequestShape expects the path
// "/v1/audio/transcriptions", so a client that joined the parts blindly would show a double slash
// there.
std::unique_ptr<CloudSTTEngine> openai_engine(const LoopbackHttpServer& server,
                                              HttpClientOptions options = quick_options()) {
    return std::make_unique<CloudSTTEngine>(OPENAI_KEY, "whisper-1",
                                            CloudEndpoints{"", server.url("/v1/")}, options);
}

// Measured on the steady clock, so a change of the system time during a test cannot upset the
// limits checked against it.
double elapsed_ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The language handed to the engine and the one expected in the request are kept apart because
// they can differ: "auto" goes in, and no field comes out. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct ShapeCase {
    const char* name;
    std::optional<std::string> language;
    std::string prompt;
    std::optional<std::string> expected_language;  // none: the field must be absent
};

class RequestShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RequestShape, CarriesTheFieldsOfTheOfficialClient) {
    const ShapeCase& c = GetParam();
    LoopbackHttpServer server;
    server.set_default_answer({.body = "テキスト"});
    const auto engine = openai_engine(server);
    const auto audio = wav_bytes();

    // The returned text does not matter here; the answer was scripted only so that the call
    // succeeds and leaves exactly one request to inspect.
    engine->transcribe_file(audio, c.language, c.prompt);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + OPENAI_KEY);
    // A prefix check, because the boundary after it is the client's choice. A missing header
    // becomes an empty string, for which rfind gives npos, so the check fails instead of throwing.
    EXPECT_EQ(
        request.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
    // With "Expect: 100-continue" a client may hold the body back until the server agrees, which
    // would add a wait to the upload.
    EXPECT_FALSE(request.header("Expect").has_value());

    // The names are compared as a list, so the order of the parts counts as well, and an extra or
    // repeated field fails too. For "auto" with an empty prompt the list is just model, file and
    // response_format.
    std::vector<std::string> names;
    for (const auto& part : request.parts) {
        names.push_back(part.name);
    }
    std::vector<std::string> expected_names = {"model", "file", "response_format"};
    if (c.expected_language) {
        expected_names.push_back("language");
    }
    if (!c.prompt.empty()) {
        expected_names.push_back("prompt");
    }
    EXPECT_EQ(names, expected_names) << c.name;

    // The comparison of names above lets the test go on after a mismatch, so the pointer has to be
    // checked before it is used.
    ASSERT_NE(request.part("model"), nullptr);
    EXPECT_EQ(request.part("model")->body, "whisper-1");
    const auto* file = request.part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "recording.wav");
    EXPECT_EQ(file->content_type, "audio/wav");
    // Building the string from iterators keeps the zero bytes; a conversion from a C string would
    // stop at the first one.
    EXPECT_EQ(file->body, std::string(audio.begin(), audio.end()));
    EXPECT_EQ(request.part("response_format")->body, "text");
    if (c.expected_language) {
        EXPECT_EQ(request.part("language")->body, *c.expected_language);
    }
    if (!c.prompt.empty()) {
        EXPECT_EQ(request.part("prompt")->body, c.prompt);
    }
}

// Three different inputs must all leave the language field out: "auto", no value and an empty
// string. The Japanese prompt also shows that text outside ASCII arrives unchanged.
INSTANTIATE_TEST_SUITE_P(
    Fields, RequestShape,
    ::testing::Values(ShapeCase{"language_and_prompt", "ja", "以下の語を優先して: 川、GitHub",
                                "ja"},
                      ShapeCase{"auto_language_and_empty_prompt", "auto", "", std::nullopt},
                      ShapeCase{"no_language", std::nullopt, "p", std::nullopt},
                      ShapeCase{"empty_language", "", "", std::nullopt},
                      ShapeCase{"other_language", "en", "", "en"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudEngineHttp, AGroqKeySendsTheGroqModelAndItsBearer) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = "ok"});
    // The engine is given "whisper-1" but must send "whisper-large-v3": for a Groq key the model
    // passed in is replaced, both in the request and in the engine's name.
    CloudSTTEngine engine(GROQ_KEY, "whisper-1", CloudEndpoints{server.url("/openai/v1"), ""},
                          quick_options());
    engine.transcribe_file(wav_bytes(), "ja", "");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + GROQ_KEY);
    EXPECT_EQ(request.part("model")->body, "whisper-large-v3");
    EXPECT_EQ(engine.get_name(), "Cloud (Groq whisper-large-v3)");
}

TEST(CloudEngineHttp, TrimsTheAnswer) {
    LoopbackHttpServer server;
    // The leading U+3000 is the ideographic space, three bytes in UTF-8, so trimming ASCII white
    // space alone would leave it in the text.
    server.set_default_answer({.body = " \u3000こんにちは。\r\n"});
    const Transcription result = openai_engine(server)->transcribe_file(wav_bytes(), "ja", "");
    EXPECT_EQ(result.text, "こんにちは。");
    EXPECT_GT(result.elapsed_ms, 0.0);
}

TEST(CloudEngineHttp, LogsTheTimeAndTheFirstFiftyCharactersOfTheText) {
    testing::LogCapture log("stt_engine");
    std::string first50;
    // Five rounds of ten characters make 50, which are 150 bytes in UTF-8. The answer adds five
    // more characters, so the text is longer than the logged part.
    for (int i = 0; i < 5; ++i) {
        first50 += "あいうえおかきくけこ";  // multi-byte, so a cut by bytes would show
    }
    LoopbackHttpServer server;
    server.set_default_answer({.body = first50 + "さしすせそ\n"});
    const Transcription result = openai_engine(server)->transcribe_file(wav_bytes(), "ja", "");

    char expected[64];
    // The expected line is built from the returned time with the same rounding, so it matches only
    // if the log reports the very value the caller gets; 12.4 would give "12ms: '".
    std::snprintf(expected, sizeof expected, "%.0fms: '", result.elapsed_ms);
    // The quote right after the 50th character shows that the text ends there.
    EXPECT_TRUE(log.contains("[info] [Cloud STT] " + std::string(expected) + first50 + "'"));
    EXPECT_FALSE(log.contains(first50 + "さ"));
}

TEST(CloudEngineHttp, AnEmptyAnswerGivesAnEmptyText) {
    LoopbackHttpServer server;
    // Only a newline, as for a silent recording: trimming leaves nothing, and that must count as a
    // success, not as an error.
    server.set_default_answer({.body = "\n"});
    EXPECT_EQ(openai_engine(server)->transcribe_file(wav_bytes(), "ja", "").text, "");
}

TEST(CloudEngineHttp, ARejectedKeyFailsWithTheServicesAnswer) {
    LoopbackHttpServer server;
    const std::string body =
        R"({"error":{"message":"Invalid API Key","type":"invalid_request_error","code":"invalid_api_key"}})";
    server.set_default_answer(
        {.status = 401, .headers = {{"Content-Type", "application/json"}}, .body = body});
    try {
        openai_engine(server)->transcribe_file(wav_bytes(), "ja", "");
        // Reached only if the call above did not throw. An exception of another type is not caught
        // here and makes the test fail as well.
        FAIL() << "no failure";
    } catch (const HttpStatusError& e) {
        // The service's body must appear unchanged after the status, so the user can read its own
        // explanation.
        EXPECT_EQ(std::string(e.what()), "Error code: 401 - " + body);
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(server.request_count(), 1u);  // a 401 is not retried
}

// The expected number of requests includes the first attempt: one 500 followed by a success makes
// 2.
struct RetryCase {
    const char* name;
    std::vector<ScriptedAnswer> answers;  // then 200 "done" for every further request
    std::size_t expected_requests;
    bool succeeds;
};

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, FollowTheOfficialClientsPolicy) {
    const RetryCase& c = GetParam();
    LoopbackHttpServer server;
    server.set_default_answer({.body = "done"});
    // Queued answers are used up in order before the default one. With three 500s a fourth request
    // would get "done", so the failure expected there shows that the client stops after three
    // attempts.
    for (const auto& answer : c.answers) {
        server.enqueue(answer);
    }
    const auto engine = openai_engine(server);
    if (c.succeeds) {
        EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "done");
    } else {
        EXPECT_THROW(engine->transcribe_file(wav_bytes(), "ja", ""), HttpStatusError);
    }
    EXPECT_EQ(server.request_count(), c.expected_requests);
}

// The cases fix the policy: 408, 409, 429 and 500 to 599 are retried, at most twice, and other
// errors are final. The x-should-retry header overrides this both ways: "false" stops a 500 after
// 1 request, "true" gives a 400 a second one. The 999 checks that the 5xx range has an upper end.
INSTANTIATE_TEST_SUITE_P(
    Statuses, Retries,
    ::testing::Values(
        RetryCase{"a_500_then_success", {{.status = 500}}, 2, true},
        RetryCase{"two_5xx_then_success", {{.status = 502}, {.status = 503}}, 3, true},
        RetryCase{"three_500s_fail", {{.status = 500}, {.status = 500}, {.status = 500}}, 3, false},
        RetryCase{"a_408_is_retried", {{.status = 408}}, 2, true},
        RetryCase{"a_409_is_retried", {{.status = 409}}, 2, true},
        RetryCase{"a_429_is_retried", {{.status = 429}}, 2, true},
        RetryCase{"a_400_is_final", {{.status = 400}}, 1, false},
        RetryCase{"a_404_is_final", {{.status = 404}}, 1, false},
        RetryCase{"a_599_is_retried", {{.status = 599}}, 2, true},
        RetryCase{"a_status_past_the_5xx_is_final", {{.status = 999}}, 1, false},
        RetryCase{"the_server_may_forbid_a_retry",
                  {{.status = 500, .headers = {{"x-should-retry", "false"}}}},
                  1,
                  false},
        RetryCase{"the_server_may_ask_for_a_retry",
                  {{.status = 400, .headers = {{"x-should-retry", "true"}}}},
                  2,
                  true},
        RetryCase{"a_closed_connection_after_an_error",
                  {{.status = 503, .close_connection = true}},
                  2,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudEngineHttp, WaitsAsLongAsRetryAfterAsks) {
    LoopbackHttpServer server;
    server.enqueue({.status = 429, .headers = {{"Retry-After", "1"}}, .body = "slow down"});
    server.set_default_answer({.body = "done"});
    const auto start = Clock::now();
    EXPECT_EQ(openai_engine(server)->transcribe_file(wav_bytes(), "ja", "").text, "done");
    // One second was asked for; the 50 ms less leave room for timer inaccuracy.
    EXPECT_GE(elapsed_ms_since(start), 950.0);  // the backoff alone would be 10 ms
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(CloudEngineHttp, IgnoresARetryAfterOfMoreThanAMinute) {
    LoopbackHttpServer server;
    server.enqueue({.status = 429, .headers = {{"Retry-After", "120"}}});
    server.set_default_answer({.body = "done"});
    const auto start = Clock::now();
    EXPECT_EQ(openai_engine(server)->transcribe_file(wav_bytes(), "ja", "").text, "done");
    // Obeying the header would take at least 120,000 ms, while the configured backoff takes only
    // tens of milliseconds, so this limit separates the two clearly.
    EXPECT_LT(elapsed_ms_since(start), 60'000.0);
}

TEST(CloudEngineHttp, ARefusedConnectionIsAConnectionError) {
    // Nothing listens on this port, so the connection is refused at once and no time-out is
    // involved.
    const std::string base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    CloudSTTEngine engine(OPENAI_KEY, "whisper-1", CloudEndpoints{"", base + "/v1"},
                          quick_options());
    try {
        engine.transcribe_file(wav_bytes(), "ja", "");
        FAIL() << "no failure";
    } catch (const HttpConnectionError& e) {
        EXPECT_STREQ(e.what(), "Connection error.");
    }
}

TEST(CloudEngineHttp, AServerThatNeverAnswersEndsInATimeOut) {
    LoopbackHttpServer server;
    server.set_default_answer({.never_answer = true});
    HttpClientOptions options = quick_options();
    // Both limits are lowered from 5 s, since a server that stays silent makes the client wait one
    // of them out in full.
    options.stall_timeout = 400ms;
    options.answer_timeout = 400ms;
    const auto engine = openai_engine(server, options);
    const auto start = Clock::now();
    try {
        engine->transcribe_file(wav_bytes(), "ja", "");
        FAIL() << "no failure";
    } catch (const HttpTimeoutError& e) {
        EXPECT_STREQ(e.what(), "Request timed out.");
    }
    // Three waits of 400 ms would still fit into this limit, so it is the request count below that
    // shows there was no retry.
    EXPECT_LT(elapsed_ms_since(start), 3'000.0);
    EXPECT_EQ(server.request_count(), 1u);  // the service took too long: no second wait
}

TEST(CloudEngineHttp, EightTranscriptionsAtOnceAllSucceed) {
    LoopbackHttpServer server;
    // The delay keeps each request open long enough for the eight to overlap in the one shared
    // engine.
    server.set_default_answer({.body = "同時", .delay = 100ms});
    const auto engine = openai_engine(server);
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element and the vector keeps its size, so no lock is needed.
        threads.emplace_back(
            [&, i] { texts[i] = engine->transcribe_file(wav_bytes(), "ja", "").text; });
    }
    // Joining comes before reading: it guarantees that every text has been written.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& text : texts) {
        EXPECT_EQ(text, "同時");
    }
    EXPECT_EQ(server.request_count(), 8u);
}

TEST(CloudEngineHttp, SequentialTranscriptionsShareOneConnection) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = "ok"});
    const auto engine = openai_engine(server);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "ok");
    }
    EXPECT_EQ(server.request_count(), 5u);
    EXPECT_EQ(server.accepted_connections(), 1);
}

TEST(CloudEngineHttp, AfterOverlappingRequestsBothConnectionsStayPooled) {
    LoopbackHttpServer server;
    // The delay makes the two requests overlap, so each needs a connection of its own. The two
    // that follow one after the other must then find a pooled one; a third accepted connection
    // would fail the test.
    server.set_default_answer({.body = "ok", .delay = 150ms});
    const auto engine = openai_engine(server);
    std::thread other([&] { engine->transcribe_file(wav_bytes(), "ja", ""); });
    engine->transcribe_file(wav_bytes(), "ja", "");
    other.join();
    for (int i = 0; i < 2; ++i) {
        engine->transcribe_file(wav_bytes(), "ja", "");
    }
    EXPECT_EQ(server.accepted_connections(), 2);
}

TEST(CloudEngineHttp, WarmUpOpensTheConnectionTheTranscriptionUses) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = "ok"});
    const auto engine = openai_engine(server);
    engine->warm_up();
    // The warm-up runs in the background, so its request must have arrived before the
    // transcription starts; otherwise the order of the two recorded requests would not be certain.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    engine->transcribe_file(wav_bytes(), "ja", "");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());  // the key is not needed
    EXPECT_EQ(requests[1].method, "POST");
    // The connection count alone would not tell which request used what; this ties the
    // transcription to the warmed connection itself.
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_EQ(server.accepted_connections(), 1);
}

TEST(CloudEngineHttp, ATranscriptionRightAfterWarmUpWaitsForTheWarmConnection) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = "ok"});
    // Slows the opening of the connection so that the warm-up is still busy when the transcription
    // begins. A transcription that did not wait would open a second connection.
    server.set_new_connection_delay(200ms);
    const auto engine = openai_engine(server);
    engine->warm_up();
    EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "ok");
    EXPECT_EQ(server.accepted_connections(), 1);
}

TEST(CloudEngineHttp, WarmUpDoesNothingWhileAWarmConnectionIsPooled) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = "ok"});
    const auto engine = openai_engine(server);
    engine->transcribe_file(wav_bytes(), "ja", "");
    engine->warm_up();
    engine->warm_up();
    engine->transcribe_file(wav_bytes(), "ja", "");
    // A needless warm-up would send its HEAD in the background, so it gets time to arrive before
    // the count. The 2 expected requests are the two transcriptions.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.accepted_connections(), 1);
}

TEST(CloudEngineHttp, WarmUpWarmsAgainAfterTheServerClosedTheConnection) {
    LoopbackHttpServer server;
    // The first answer closes its connection, so the pool has nothing usable left and the warm-up
    // has a reason to send a request, the second one the server sees.
    server.enqueue({.body = "ok", .close_connection = true});
    server.set_default_answer({.body = "ok"});
    const auto engine = openai_engine(server);
    engine->transcribe_file(wav_bytes(), "ja", "");
    engine->warm_up();
    ASSERT_TRUE(server.wait_for_requests(2, 5s));
    EXPECT_EQ(server.requests()[1].method, "HEAD");
}

TEST(CloudEngineHttp, WarmUpNeverFailsOutward) {
    const std::string base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    CloudSTTEngine engine(OPENAI_KEY, "whisper-1", CloudEndpoints{"", base}, quick_options());
    // The refused connection must stay inside the warm-up; the transcription after it still meets
    // the failure and reports it itself.
    engine.warm_up();
    EXPECT_THROW(engine.transcribe_file(wav_bytes(), "ja", ""), HttpConnectionError);
}

TEST(CloudEngineHttp, AnEngineGoesAwayWhileAWarmUpHangs) {
    LoopbackHttpServer server;
    server.set_default_answer({.never_answer = true});
    {
        const auto engine = openai_engine(server);
        engine->warm_up();
        // Makes sure that the warm-up is really waiting for its answer when the block ends and the
        // engine is destroyed.
        ASSERT_TRUE(server.wait_for_requests(1, 5s));
    }  // the destructor must not wait for the warm-up's time-out
    SUCCEED();
}

TEST(CloudEngineHttp, NeitherTheKeyNorTheAuthorizationHeaderIsLogged) {
    std::ostringstream captured;
    const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    const auto logger = logger_named("stt_engine");
    const auto old_level = logger->level();
    // The engine logs through this same named logger. The sink is added before the engine exists,
    // and the level is lowered to debug so that the most talkative messages are captured too.
    logger->sinks().push_back(sink);
    logger->set_level(spdlog::level::debug);

    LoopbackHttpServer server;
    std::atomic<int> authorised_requests{0};
    // The HEAD of the warm-up gets a plain answer and is not counted. The first transcription
    // attempt gets 500, its retry 401, which ends it with an exception; the connection test then
    // gets 401 as well.
    server.set_handler([&](const testing::RecordedRequest& request) {
        if (request.method == "HEAD") {
            return ScriptedAnswer{};
        }
        // A retried failure first (it is logged), then a rejected key.
        return ++authorised_requests == 1 ? ScriptedAnswer{.status = 500, .body = "oops"}
                                          : ScriptedAnswer{.status = 401, .body = "bad key"};
    });
    const auto engine = openai_engine(server);
    engine->warm_up();
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    EXPECT_THROW(engine->transcribe_file(wav_bytes(), "ja", ""), HttpStatusError);
    EXPECT_FALSE(test_groq_connection(server.url("/v1"), GROQ_KEY, quick_options()).ok);

    // The logger is shared and outlives this test, while the sink writes into a local stream, so
    // it has to be taken out again. As the last sink added, it is the one pop_back removes.
    logger->sinks().pop_back();
    logger->set_level(old_level);
    const std::string log = captured.str();
    // Proves that the capture worked; without it, an empty log would pass the three checks that
    // follow.
    EXPECT_NE(log.find("answered 500"), std::string::npos) << log;
    EXPECT_EQ(log.find(OPENAI_KEY), std::string::npos) << log;
    EXPECT_EQ(log.find(GROQ_KEY), std::string::npos) << log;
    EXPECT_EQ(log.find("Bearer"), std::string::npos) << log;
}

TEST(GroqConnectionTest, ListsTheModelsWithTheTypedKey) {
    LoopbackHttpServer server;
    // The list of models is empty and the test still expects success: the accepted request is what
    // counts, not what it lists.
    server.set_default_answer({.body = R"({"object":"list","data":[]})"});
    const ConnectionTestResult result =
        test_groq_connection(server.url("/openai/v1"), GROQ_KEY, quick_options());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.error, "");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/openai/v1/models");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + GROQ_KEY);
}

TEST(GroqConnectionTest, ReportsARejectedKey) {
    LoopbackHttpServer server;
    server.set_default_answer(
        {.status = 401, .body = R"({"error":{"message":"Invalid API Key"}})"});
    // Unlike a transcription, the connection test returns the failure in its result instead of
    // throwing, with the same "Error code" wording.
    const ConnectionTestResult result =
        test_groq_connection(server.url("/openai/v1"), "gsk_wrong", quick_options());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, R"(Error code: 401 - {"error":{"message":"Invalid API Key"}})");
}

}  // namespace
}  // namespace mirelo
