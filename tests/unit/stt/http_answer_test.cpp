// The rules the HTTP client applies to an answer, without a network.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/unicode.h"
#include "stt/http_answer.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string sentence_name(std::string name) {
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

struct QuoteCase {
    const char* name;
    std::string body;
    std::string expected;
};

class QuotedAnswer : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedAnswer, IsCutToFiveHundredCharacters) {
    const QuoteCase& c = GetParam();
    const std::string quote = quoted_answer(c.body);
    EXPECT_EQ(quote, c.expected);
    EXPECT_EQ(to_utf8(to_u32(quote)), quote) << "not well-formed UTF-8";
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, QuotedAnswer,
    ::testing::Values(
        QuoteCase{"a short answer is quoted whole", R"({"error":"bad"})", R"({"error":"bad"})"},
        QuoteCase{"surrounding white space goes", "\r\n  busy \n", "busy"},
        QuoteCase{"five hundred characters stay whole", repeated("x", 500), repeated("x", 500)},
        QuoteCase{"one more is cut with an ellipsis", repeated("x", 501), repeated("x", 500) + "…"},
        QuoteCase{"Japanese counts characters, not bytes", repeated("あ", 700),
                  repeated("あ", 500) + "…"},
        QuoteCase{"four-byte characters are not split", repeated("😀", 501),
                  repeated("😀", 500) + "…"},
        QuoteCase{"a cut after mixed widths lands between characters",
                  "a" + repeated("é", 499) + "あいう", "a" + repeated("é", 499) + "…"},
        QuoteCase{"bytes that are not UTF-8 become replacement characters",
                  std::string("bad \xff\xfe end"), "bad \uFFFD\uFFFD end"},
        QuoteCase{"a sequence broken off at the end is replaced, not kept half",
                  "ok " + std::string("\xe3\x81"), "ok \uFFFD\uFFFD"},
        QuoteCase{"twenty megabytes become five hundred characters",
                  repeated("0123456789", 2'000'000), repeated("0123456789", 50) + "…"}),
    [](const auto& info) { return sentence_name(info.param.name); });

struct AddressCase {
    const char* name;
    std::string url;
    std::string expected;
};

class LoggableAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LoggableAddress, HidesTheUserInformation) {
    EXPECT_EQ(loggable_address(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LoggableAddress,
    ::testing::Values(
        AddressCase{"user and password", "https://me:s3cret@proxy.example:8443/v1/models",
                    "https://***@proxy.example:8443/v1/models"},
        AddressCase{"a user alone", "http://me@127.0.0.1:9/v1", "http://***@127.0.0.1:9/v1"},
        AddressCase{"an empty password", "http://me:@host/v1", "http://***@host/v1"},
        AddressCase{"an at sign inside the password", "http://me:p@ss@host/v1",
                    "http://***@host/v1"},
        AddressCase{"no user information", "https://api.example/v1", "https://api.example/v1"},
        AddressCase{"an at sign in the path is not user information", "https://api.example/v1/@me",
                    "https://api.example/v1/@me"},
        AddressCase{"an at sign in the query is not user information",
                    "https://api.example/v1?u=a@b", "https://api.example/v1?***"},
        AddressCase{"a query may carry a token", "https://api.example/v1/audio?api-key=s3cret",
                    "https://api.example/v1/audio?***"},
        AddressCase{"a query right after the host", "https://me:pw@api.example?token=s3cret",
                    "https://***@api.example?***"},
        AddressCase{"a fragment", "https://api.example/v1#s3cret", "https://api.example/v1#***"},
        AddressCase{"an address without a scheme", "me:s3cret@host/v1", "***@host/v1"},
        AddressCase{"an address without a path", "http://me:s3cret@host", "http://***@host"}),
    [](const auto& info) { return sentence_name(info.param.name); });

struct JoinCase {
    const char* name;
    std::string base;
    std::string expected;
};

class RequestAddress : public ::testing::TestWithParam<JoinCase> {};

TEST_P(RequestAddress, PutsThePathBeforeTheQuery) {
    EXPECT_EQ(request_address(GetParam().base, "/audio/transcriptions"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, RequestAddress,
    ::testing::Values(JoinCase{"a plain base", "https://api.example/v1",
                               "https://api.example/v1/audio/transcriptions"},
                      JoinCase{"trailing slashes", "https://api.example/v1//",
                               "https://api.example/v1/audio/transcriptions"},
                      JoinCase{
                          "a query", "https://api.example/v1?api-version=2024-06-01",
                          "https://api.example/v1/audio/transcriptions?api-version=2024-06-01"},
                      JoinCase{"a slash before the query", "https://api.example/v1/?a=1&b=2",
                               "https://api.example/v1/audio/transcriptions?a=1&b=2"},
                      JoinCase{"a query right after the host", "http://127.0.0.1:9?a=1",
                               "http://127.0.0.1:9/audio/transcriptions?a=1"},
                      JoinCase{"a fragment is dropped", "https://api.example/v1?a=1#part",
                               "https://api.example/v1/audio/transcriptions?a=1"},
                      JoinCase{"a fragment alone", "https://api.example/v1#part",
                               "https://api.example/v1/audio/transcriptions"}),
    [](const auto& info) { return sentence_name(info.param.name); });

struct KeyCase {
    const char* name;
    std::string key;
    bool refused;
};

class KeyCharacters : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCharacters, ControlCharactersAreFound) {
    EXPECT_EQ(has_control_character(GetParam().key), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyCharacters,
    ::testing::Values(KeyCase{"an ordinary key", "gsk_ABCdef0123456789", false},
                      KeyCase{"a space and punctuation", "sk- a.b/c+d=", false},
                      KeyCase{"non-ASCII letters", "sk-キー", false},
                      KeyCase{"CR LF", "sk-abc\r\nX-Injected: 1", true},
                      KeyCase{"a line feed", "sk-abc\n", true},
                      KeyCase{"a NUL", std::string("sk-a\0bc", 7), true},
                      KeyCase{"a tab", "sk-a\tbc", true}, KeyCase{"an escape", "sk-a\x1b[0m", true},
                      KeyCase{"DEL", "sk-a\x7f", true}),
    [](const auto& info) { return sentence_name(info.param.name); });

TEST(AnswerCollector, KeepsABodyOfExactlyTheLimit) {
    AnswerCollector answer;
    const std::string half(MAX_ANSWER_BYTES / 2, 'a');
    EXPECT_TRUE(answer.add_body(half));
    EXPECT_TRUE(answer.add_body(half));
    EXPECT_FALSE(answer.too_large());
    EXPECT_EQ(answer.response().body.size(), MAX_ANSWER_BYTES);
}

TEST(AnswerCollector, StopsReadingPastTheLimit) {
    AnswerCollector answer;
    EXPECT_TRUE(answer.add_body(std::string(MAX_ANSWER_BYTES - 1, 'a')));
    EXPECT_FALSE(answer.add_body("bc"));
    EXPECT_FALSE(answer.add_body("d"));  // nothing more once over
    EXPECT_TRUE(answer.too_large());
    EXPECT_EQ(answer.response().body.size(), MAX_ANSWER_BYTES - 1);
}

TEST(AnswerCollector, AStatusLineStartsTheHeadersOver) {
    AnswerCollector answer;
    answer.add_header_line("HTTP/1.1 100 Continue\r\n");
    answer.add_header_line("X-Early: 1\r\n");
    answer.add_header_line("HTTP/1.1 429 Too Many Requests\r\n");
    answer.add_header_line("Retry-After:  2 \r\n");
    answer.add_header_line("no colon here\r\n");
    answer.add_header_line("\r\n");
    const auto& headers = answer.response().headers;
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.at("retry-after"), "2");
}

struct StatusCase {
    long status;
    bool success;
};

class Statuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Statuses, OnlyTwoHundredsCarryAResult) {
    EXPECT_EQ(is_success_status(GetParam().status), GetParam().success);
}

INSTANTIATE_TEST_SUITE_P(Codes, Statuses,
                         ::testing::Values(StatusCase{0, false}, StatusCase{101, false},
                                           StatusCase{199, false}, StatusCase{200, true},
                                           StatusCase{204, true}, StatusCase{299, true},
                                           StatusCase{300, false}, StatusCase{301, false},
                                           StatusCase{302, false}, StatusCase{304, false},
                                           StatusCase{307, false}, StatusCase{308, false},
                                           StatusCase{400, false}, StatusCase{500, false}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST(FailureQuote, ATooLargeResultSaysSoAndAFailedAnswerQuotesWhatWasRead) {
    HttpResponse result{200, std::string(MAX_ANSWER_BYTES, 'a'), {}};
    EXPECT_EQ(failure_quote(result, true), "response too large");
    HttpResponse failure{500, std::string(MAX_ANSWER_BYTES, 'b'), {}};
    EXPECT_EQ(failure_quote(failure, true), std::string(500, 'b') + "…");
}

struct DelayCase {
    const char* name;
    std::map<std::string, std::string> headers;
    std::optional<std::chrono::milliseconds> expected;
};

class RetryDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(RetryDelay, HonoursWhatTheServiceAsksWithinTheLimit) {
    const HttpResponse answer{429, "", GetParam().headers};
    EXPECT_EQ(requested_retry_delay(answer, 60s), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RetryDelay,
    ::testing::Values(
        DelayCase{"seconds", {{"retry-after", "2"}}, 2000ms},
        DelayCase{"fractional seconds", {{"retry-after", "0.25"}}, 250ms},
        DelayCase{"milliseconds win over seconds",
                  {{"retry-after-ms", "150"}, {"retry-after", "9"}},
                  150ms},
        DelayCase{"no header", {}, std::nullopt},
        DelayCase{"over a minute", {{"retry-after", "120"}}, std::nullopt},
        DelayCase{"zero", {{"retry-after", "0"}}, std::nullopt},
        DelayCase{"negative", {{"retry-after", "-3"}}, std::nullopt},
        DelayCase{"not a number", {{"retry-after", "soon"}}, std::nullopt},
        DelayCase{"a number with trailing text", {{"retry-after-ms", "100abc"}}, std::nullopt},
        DelayCase{"infinity", {{"retry-after", "inf"}}, std::nullopt},
        DelayCase{"not a number at all", {{"retry-after-ms", "nan"}}, std::nullopt},
        DelayCase{"a huge number", {{"retry-after-ms", "1e308"}}, std::nullopt},
        DelayCase{"a date in the past",
                  {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
                  std::nullopt}),
    [](const auto& info) { return sentence_name(info.param.name); });

}  // namespace
}  // namespace mirelo
