#pragma once
// What the HTTP client makes of an answer, apart from the socket: the header lines and body
// pieces as the transport hands them over are collected here (within a size limit), and the
// pure rules decide whether an answer is a result, a failure to retry or a final failure, and
// what the failure's text says. Kept apart from the transfer so that any byte sequence a server
// may send can be checked without a network.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// The largest answer body that is read; a longer one ends the transfer. A transcript of a
// dictation is a few kilobytes.
inline constexpr std::size_t MAX_ANSWER_BYTES = 1024 * 1024;
// How many characters (code points) of a service's answer an error text quotes.
inline constexpr std::size_t MAX_QUOTED_ANSWER_CHARS = 500;
// What an error text says instead of an answer that was too large to read.
inline constexpr const char* ANSWER_TOO_LARGE = "response too large";

struct HttpResponse {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    // Where the request's time went: from the call (retries and their waits included) to the
    // last byte of the body handed to the system, and from there to the end of the answer (what
    // the socket still held, the service's work and the answer's download).
    double upload_ms = 0.0;
    double service_ms = 0.0;
};

// Collects one answer from the transport's callbacks.
class AnswerCollector {
  public:
    // One header line as received, line break included; a status line ("HTTP/...") starts a
    // new answer (after "100 Continue", say) and drops the headers seen so far.
    void add_header_line(std::string_view line);
    // A piece of the body; false (and nothing kept of it) once the body would pass the limit.
    bool add_body(std::string_view piece);

    bool too_large() const { return too_large_; }
    HttpResponse& response() { return response_; }
    const HttpResponse& response() const { return response_; }

  private:
    HttpResponse response_;
    bool too_large_ = false;
};

// Only a 2xx answer carries a result; a 3xx (redirects are not followed) is a failure.
bool is_success_status(long status);
// Whether a failed answer may pass on a second try: 408, 409, 429 and 5xx, unless the service
// says otherwise in "x-should-retry".
bool may_retry_answer(const HttpResponse& answer);
// The wait a failed answer asks for ("retry-after-ms", else "retry-after" in seconds or as an
// HTTP date), when it is positive and no longer than `limit`.
std::optional<std::chrono::milliseconds> requested_retry_delay(const HttpResponse& answer,
                                                               std::chrono::milliseconds limit);

// A service's answer as an error text quotes it: without surrounding white space, cut to
// MAX_QUOTED_ANSWER_CHARS code points with "…" added; bytes that are not UTF-8 become U+FFFD.
std::string quoted_answer(std::string_view body);
// What a failure quotes of an answer: the quoted body, or ANSWER_TOO_LARGE when a result was
// too large to read (a failed answer quotes the part that was read).
std::string failure_quote(const HttpResponse& answer, bool too_large);

// An address as it may be logged: the user information ("user:password@") replaced by "***",
// and so is a query or a fragment ("?***", "#***").
std::string loggable_address(std::string_view url);

// The address of a request to `path` ("/audio/transcriptions") under an API base: the path goes
// after the base's own path, without its trailing slashes, and before the base's query
// ("https://host/v1?api-version=1" gives "https://host/v1/audio/transcriptions?api-version=1").
// A fragment of the base is dropped: it is never sent.
std::string request_address(std::string_view base, std::string_view path);

// Whether a key holds a character that may not go into a header: C0 controls and DEL.
bool has_control_character(std::string_view key);

}  // namespace mirelo
