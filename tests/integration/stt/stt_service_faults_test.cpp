// How the cloud engine copes with a service that fails, answers oddly or is out of reach, over a
// real HTTP server on the loopback interface.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stt/stt_engine.h"
#include "support/fake_settings.h"
#include "support/http/loopback_http_server.h"
#include "support/log_capture.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using Clock = std::chrono::steady_clock;

constexpr const char* OPENAI_KEY = "sk-test-0123456789";
constexpr const char* INVALID_KEY_TEXT = "APIキーに使用できない文字が含まれています";

// Time-outs of a second or two and retries without a noticeable pause, so a table of faults
// runs in seconds.
HttpClientOptions quick_options() {
    HttpClientOptions options;
    options.connect_timeout = 2s;
    options.stall_timeout = 1500ms;
    options.answer_timeout = 1500ms;
    options.initial_retry_delay = 10ms;
    options.max_retry_delay = 40ms;
    return options;
}

const std::vector<std::uint8_t>& wav_bytes() {
    static const std::vector<std::uint8_t> bytes(44 + 320, 1);
    return bytes;
}

std::unique_ptr<CloudSTTEngine> engine_at(const std::string& base,
                                          HttpClientOptions options = quick_options()) {
    return std::make_unique<CloudSTTEngine>(OPENAI_KEY, "whisper-1", CloudEndpoints{"", base},
                                            options);
}

// The text the user is shown for a failed dictation: the failure's message.
std::string failure_text(CloudSTTEngine& engine) {
    try {
        engine.transcribe_file(wav_bytes(), "ja", "");
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string sentence_name(std::string name) {
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// ---- the fault table ----

struct FaultCase {
    const char* name;
    std::optional<ScriptedAnswer> fault;  // every answer while the fault lasts; none: port closed
    std::string shown;                    // the text the user sees
};

class ServiceFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServiceFaults, ShowTheirTextAndTheNextDictationSucceeds) {
    const FaultCase& c = GetParam();
    const int port = testing::unused_loopback_port();
    std::optional<LoopbackHttpServer> server;
    if (c.fault) {
        server.emplace(port);
        server->set_default_answer(*c.fault);
    }
    const auto engine = engine_at("http://127.0.0.1:" + std::to_string(port) + "/v1");

    EXPECT_EQ(failure_text(*engine), c.shown);

    if (!server) {
        server.emplace(port);  // the service is back
    }
    server->set_default_answer({.body = "復旧しました\n"});
    EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "復旧しました");
}

const std::string RATE_LIMITED =
    R"({"error":{"message":"Rate limit reached","code":"rate_limit"}})";

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceFaults,
    ::testing::Values(
        FaultCase{"a rejected key",
                  ScriptedAnswer{.status = 401, .body = R"({"error":"Invalid API Key"})"},
                  R"(Error code: 401 - {"error":"Invalid API Key"})"},
        FaultCase{"a rate limit with Retry-After",
                  ScriptedAnswer{
                      .status = 429, .headers = {{"Retry-After", "0.05"}}, .body = RATE_LIMITED},
                  "Error code: 429 - " + RATE_LIMITED},
        FaultCase{"a rate limit without Retry-After", ScriptedAnswer{.status = 429, .body = "slow"},
                  "Error code: 429 - slow"},
        FaultCase{"a service error", ScriptedAnswer{.status = 500, .body = "Internal error\n"},
                  "Error code: 500 - Internal error"},
        FaultCase{"a service that never answers", ScriptedAnswer{.never_answer = true},
                  "Request timed out."},
        FaultCase{"a connection closed in the middle of the answer",
                  ScriptedAnswer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nこんに"},
                  "Connection error."},
        FaultCase{"an answer that is not HTTP",
                  ScriptedAnswer{.raw = "\x16\x03\x01 garbage, not HTTP\r\n\r\n"},
                  "Connection error."},
        FaultCase{"a broken status line", ScriptedAnswer{.raw = "HTTP/1.1 abc\r\n\r\n"},
                  "Connection error."},
        FaultCase{"a connection closed before any answer", ScriptedAnswer{.raw = ""},
                  "Connection error."},
        FaultCase{"a redirect", ScriptedAnswer{.status = 302, .body = "<html>Moved</html>"},
                  "Error code: 302 - <html>Moved</html>"},
        FaultCase{"a transcript over a mebibyte",
                  ScriptedAnswer{.body = std::string(MAX_ANSWER_BYTES + 1, 'a')},
                  "Error code: 200 - response too large"},
        FaultCase{"a closed port", std::nullopt, "Connection error."}),
    [](const auto& info) { return sentence_name(info.param.name); });

// ---- redirects ----

struct RedirectCase {
    int status;
};

class Redirects : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirects, AreFailuresAndAreNotFollowed) {
    const int status = GetParam().status;
    LoopbackHttpServer elsewhere;
    elsewhere.set_default_answer({.body = "taken elsewhere"});
    LoopbackHttpServer server;
    server.set_default_answer({.status = status,
                               .headers = {{"Location", elsewhere.url("/v1/audio/transcriptions")}},
                               .body = "<html><body>Moved</body></html>\n"});

    const auto engine = engine_at(server.url("/v1"));
    EXPECT_EQ(failure_text(*engine),
              "Error code: " + std::to_string(status) + " - <html><body>Moved</body></html>");
    const ConnectionTestResult check =
        test_groq_connection(server.url("/v1"), "gsk_test_key", quick_options());
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.error.rfind("Error code: " + std::to_string(status) + " - ", 0), 0u);

    EXPECT_EQ(server.request_count(), 2u);  // one each; a redirect is not retried
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, Redirects,
                         ::testing::Values(RedirectCase{301}, RedirectCase{302}, RedirectCase{303},
                                           RedirectCase{307}, RedirectCase{308}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST(SuccessStatuses, AnyTwoHundredIsATranscript) {
    LoopbackHttpServer server;
    server.enqueue({.status = 201, .body = "作成"});
    server.enqueue({.status = 204});
    const auto engine = engine_at(server.url("/v1"));
    EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "作成");
    EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "");
}

// ---- sizes ----

struct SizeCase {
    const char* name;
    ScriptedAnswer answer;
    std::string shown;
    std::size_t requests;
};

class AnswerSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AnswerSizes, AreBounded) {
    const SizeCase& c = GetParam();
    LoopbackHttpServer server;
    server.set_default_answer(c.answer);
    const auto engine = engine_at(server.url("/v1"));
    const std::string shown = failure_text(*engine);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(server.request_count(), c.requests);
}

const std::string TWENTY_MB = std::string(20 * 1024 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerSizes,
    ::testing::Values(SizeCase{"a transcript of twenty megabytes",
                               ScriptedAnswer{.body = TWENTY_MB},
                               "Error code: 200 - response too large", 1},
                      SizeCase{"a service error with a twenty megabyte page",
                               ScriptedAnswer{.status = 500, .body = TWENTY_MB},
                               "Error code: 500 - " + std::string(500, 'x') + "…", 3},
                      SizeCase{"a rejection with a long Japanese text",
                               ScriptedAnswer{.status = 400,
                                              .body =
                                                  [] {
                                                      std::string text;
                                                      for (int i = 0; i < 600; ++i) {
                                                          text += "エラー";
                                                      }
                                                      return text;
                                                  }()},
                               [] {
                                   std::string text;
                                   for (int i = 0; i < 166; ++i) {
                                       text += "エラー";
                                   }
                                   return "Error code: 400 - " + text + "エラ…";
                               }(),
                               1}),
    [](const auto& info) { return sentence_name(info.param.name); });

TEST(AnswerSizes, ATranscriptOfExactlyTheLimitIsAccepted) {
    LoopbackHttpServer server;
    server.set_default_answer({.body = std::string(MAX_ANSWER_BYTES, 'a')});
    EXPECT_EQ(engine_at(server.url("/v1"))->transcribe_file(wav_bytes(), "ja", "").text.size(),
              MAX_ANSWER_BYTES);
}

// ---- keys ----

struct KeyCase {
    const char* name;
    std::string key;
};

class KeysWithControlCharacters : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeysWithControlCharacters, AreNeverSent) {
    const std::string& key = GetParam().key;
    LoopbackHttpServer server;
    server.set_default_answer({.body = "should not be asked"});
    testing::FakeSettings settings;
    settings.put("cloud_provider", "openai");
    settings.put("openai_api_key", key);
    settings.put("openai_base_url", server.url("/v1"));

    const auto engine = create_stt_engine(settings, quick_options());
    ASSERT_NE(dynamic_cast<CloudSTTEngine*>(engine.get()), nullptr) << engine->get_name();
    try {
        engine->transcribe(std::vector<std::int16_t>(1600, 0), "ja", "");
        ADD_FAILURE() << "no failure";
    } catch (const HttpInvalidKeyError& e) {
        EXPECT_STREQ(e.what(), INVALID_KEY_TEXT);
    }
    const ConnectionTestResult check =
        test_groq_connection(server.url("/v1"), key, quick_options());
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.error, INVALID_KEY_TEXT);

    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(settings.get_string("openai_api_key", ""), key);  // kept as typed
    EXPECT_EQ(dynamic_cast<CloudSTTEngine*>(engine.get())->api_key(), key);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysWithControlCharacters,
    ::testing::Values(KeyCase{"CR LF and a header", "sk-abc\r\nX-Injected: yes"},
                      KeyCase{"a lone line feed", "sk-abc\ndef"},
                      KeyCase{"a lone carriage return", "gsk_abc\rdef"},
                      KeyCase{"a NUL", std::string("sk-abc\0def", 10)},
                      KeyCase{"a tab", "sk-abc\tdef"}, KeyCase{"DEL", "sk-abc\x7f"}),
    [](const auto& info) { return sentence_name(info.param.name); });

TEST(KeysWithControlCharacters, NoHeaderIsInjected) {
    LoopbackHttpServer server;
    const auto engine =
        std::make_unique<CloudSTTEngine>("sk-abc\r\nX-Injected: yes", "whisper-1",
                                         CloudEndpoints{"", server.url("/v1")}, quick_options());
    EXPECT_THROW(engine->transcribe_file(wav_bytes(), "ja", ""), HttpInvalidKeyError);
    for (const RecordedRequest& request : server.requests()) {
        EXPECT_FALSE(request.header("X-Injected").has_value());
    }
}

// ---- addresses in the log ----

struct AddressCase {
    const char* name;
    std::optional<ScriptedAnswer> answer;  // none: nothing listens
};

class AddressesInTheLog : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressesInTheLog, HideTheUserInformation) {
    testing::LogCapture log("stt_engine");
    const int port = testing::unused_loopback_port();
    std::optional<LoopbackHttpServer> server;
    if (GetParam().answer) {
        server.emplace(port);
        server->set_default_answer(*GetParam().answer);
    }
    const std::string base = "http://mirelo-user:pa55word@127.0.0.1:" + std::to_string(port);
    const auto engine = engine_at(base + "/v1");
    engine->warm_up();
    EXPECT_THROW(engine->transcribe_file(wav_bytes(), "ja", ""), HttpError);
    EXPECT_FALSE(test_groq_connection(base + "/openai/v1", "gsk_key", quick_options()).ok);
    std::this_thread::sleep_for(100ms);  // the warm-up's line

    bool address_logged = false;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
        EXPECT_EQ(line.find("mirelo-user"), std::string::npos) << line;
        address_logged = address_logged || line.find("http://***@127.0.0.1:") != std::string::npos;
    }
    EXPECT_TRUE(address_logged);
}

INSTANTIATE_TEST_SUITE_P(Failures, AddressesInTheLog,
                         ::testing::Values(AddressCase{"a refused connection", std::nullopt},
                                           AddressCase{"retried service errors",
                                                       ScriptedAnswer{.status = 503}}),
                         [](const auto& info) { return sentence_name(info.param.name); });

// ---- a key the service quotes ----

struct QuotedKeyCase {
    const char* name;
    ScriptedAnswer answer;
};

class QuotedKeys : public ::testing::TestWithParam<QuotedKeyCase> {};

// The failure's text is what the log, the status window and the history show.
TEST_P(QuotedKeys, AreMaskedInTheFailureAndTheLog) {
    testing::LogCapture log;
    LoopbackHttpServer server;
    server.set_default_answer(GetParam().answer);
    const auto engine = engine_at(server.url("/v1"));

    const std::string shown = failure_text(*engine);

    EXPECT_NE(shown.find("***"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("sk-test-01"), std::string::npos) << shown;
    EXPECT_EQ(log.text().find("sk-test-01"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuotedKeys,
    ::testing::Values(
        QuotedKeyCase{"a rejected key quoted in JSON",
                      ScriptedAnswer{.status = 401,
                                     .body = R"({"error":"Incorrect API key provided: )" +
                                             std::string(OPENAI_KEY) + R"("})"}},
        QuotedKeyCase{
            "a key across the end of the quote",
            ScriptedAnswer{.status = 400, .body = std::string(490, 'x') + OPENAI_KEY + "yyyy"}},
        QuotedKeyCase{"a retried service error",
                      ScriptedAnswer{.status = 503, .body = std::string("busy ") + OPENAI_KEY}},
        QuotedKeyCase{"a JSON transcript without its text",
                      ScriptedAnswer{.headers = {{"Content-Type", "application/json"}},
                                     .body = R"({"key": ")" + std::string(OPENAI_KEY) + R"("})"}}),
    [](const auto& info) { return sentence_name(info.param.name); });

// ---- a base address with a query ----

TEST(BaseAddressWithAQuery, KeepsTheQueryAfterThePathAndOutOfTheLog) {
    testing::LogCapture log("stt_engine");
    LoopbackHttpServer server;
    server.enqueue({.status = 503});
    server.set_default_answer({.body = "届きました"});
    const auto engine = engine_at(server.url("/v1/?api-version=7&token=s3cr3t-token"));

    EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "届きました");

    ASSERT_FALSE(server.requests().empty());
    for (const RecordedRequest& request : server.requests()) {
        EXPECT_EQ(request.path, "/v1/audio/transcriptions?api-version=7&token=s3cr3t-token");
    }
    EXPECT_TRUE(log.contains("/v1/audio/transcriptions?*** answered 503")) << log.text();
    EXPECT_EQ(log.text().find("s3cr3t-token"), std::string::npos) << log.text();
}

// ---- what a successful answer carries ----

struct TranscriptCase {
    const char* name;
    std::string content_type;
    std::string body;
    std::string shown;  // the transcript, or the failure's text
};

class SuccessfulAnswers : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(SuccessfulAnswers, GiveTheTranscriptOrFailClearly) {
    LoopbackHttpServer server;
    server.set_default_answer(
        {.headers = {{"Content-Type", GetParam().content_type}}, .body = GetParam().body});
    const auto engine = engine_at(server.url("/v1"));
    std::string shown;
    try {
        shown = engine->transcribe_file(wav_bytes(), "ja", "").text;
    } catch (const HttpError& e) {
        shown = e.what();
    }
    EXPECT_EQ(shown, GetParam().shown);
}

const std::string NO_TEXT = "認識結果を読み取れません: JSON の応答に文字列の text がありません - ";

INSTANTIATE_TEST_SUITE_P(
    Answers, SuccessfulAnswers,
    ::testing::Values(
        TranscriptCase{"plain text", "text/plain; charset=utf-8", "こんにちは\n", "こんにちは"},
        TranscriptCase{"JSON-looking plain text stays text", "text/plain", R"({"text":"a"})",
                       R"({"text":"a"})"},
        TranscriptCase{"JSON with its text", "application/json",
                       R"({"text":" こんにちは ","language":"ja"})", "こんにちは"},
        TranscriptCase{"JSON with a charset", "Application/JSON; charset=utf-8",
                       R"({"text":"はい"})", "はい"},
        TranscriptCase{"a JSON media type of its own", "application/vnd.whisper+json",
                       R"({"text":"はい"})", "はい"},
        TranscriptCase{"JSON without text", "application/json", R"({"segments":[]})",
                       NO_TEXT + R"({"segments":[]})"},
        TranscriptCase{"JSON whose text is no text", "application/json", R"({"text":5})",
                       NO_TEXT + R"({"text":5})"},
        TranscriptCase{"broken JSON", "application/json", R"({"text":)", NO_TEXT + R"({"text":)"},
        TranscriptCase{"a JSON list", "application/json", R"(["はい"])", NO_TEXT + R"(["はい"])"}),
    [](const auto& info) { return sentence_name(info.param.name); });

// ---- a warm-up that hangs ----

TEST(StuckWarmUp, AnUnansweredHeadDoesNotHoldTheDictation) {
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        return request.method == "HEAD" ? ScriptedAnswer{.never_answer = true}
                                        : ScriptedAnswer{.body = "間に合いました"};
    });
    HttpClientOptions options = quick_options();
    options.connect_timeout = 6s;
    options.stall_timeout = 10s;
    options.answer_timeout = 10s;
    options.warm_answer_grace = 200ms;
    const auto engine = engine_at(server.url("/v1"), options);
    engine->warm_up();
    ASSERT_TRUE(server.wait_for_requests(1, 5s));

    const auto start = Clock::now();
    EXPECT_EQ(engine->transcribe_file(wav_bytes(), "ja", "").text, "間に合いました");
    // Waiting out the connect time-out for the warm connection would take 6 s.
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST(StuckWarmUp, AConnectionThatNeverOpensCostsNoMoreThanTheDictationsOwn) {
    testing::StalledListener stalled;
    HttpClientOptions options = quick_options();
    options.connect_timeout = 2s;
    options.stall_timeout = 10s;
    options.answer_timeout = 10s;
    options.max_retries = 0;
    const auto engine = engine_at(stalled.base_url() + "/v1", options);
    engine->warm_up();
    std::this_thread::sleep_for(500ms);  // the user speaks

    const auto start = Clock::now();
    EXPECT_EQ(failure_text(*engine), "Connection error.");
    // Its own connection would have given up after 2 s; waiting for the warm-up's first would
    // make it 1.5 s + 2 s.
    EXPECT_LT(seconds_since(start), 2.8);
}

}  // namespace
}  // namespace mirelo
