#pragma once
// HttpClient is the speech engine's connection to one OpenAI-compatible API base. It exists so
// that consecutive and overlapping dictations reuse warm connections: libcurl cannot share one
// connection pool between threads that run transfers at the same time, so the client keeps a
// pool of idle easy handles (each holding the connection of its last transfer, the most recent
// one handed out first) and a share handle for the DNS cache and the TLS sessions. Any number of
// threads may send requests at once; each takes a handle of its own.
//
// Failed requests are retried the way the official OpenAI client libraries do it by default, and
// every failure reads like theirs ("Error code: 401 - ..."). The API key goes only into the
// Authorization header of each request; neither is ever logged, and a key that holds a control
// character is never sent (it would end the header and start another). Only a 2xx answer is a
// result; redirects are not followed, so the key never travels to another host.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "stt/http_answer.h"

namespace mirelo {

// Time-outs and retry timing; tests shorten them.
//
// A request is never given up while its bytes move: a long take on a slow uplink may take many
// minutes to send. It fails ("Request timed out.") when nothing moved for `stall_timeout` while
// the body or the answer was on its way, when the service sat on the whole body for
// `answer_timeout` without a word, or at a ceiling that grows with the body: the connection, the
// answer's time and the body sent at `ceiling_bytes_per_second`.
struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds stall_timeout{30'000};
    // As long as a whole request was once allowed, so no service that answered then is cut off.
    std::chrono::milliseconds answer_timeout{180'000};
    // 16 kbit/s, a quarter of the slowest uplink a take is meant to cross.
    double ceiling_bytes_per_second = 2'000.0;
    int max_retries = 2;
    std::chrono::milliseconds initial_retry_delay{500};  // doubled for each further retry
    std::chrono::milliseconds max_retry_delay{8'000};
    std::chrono::milliseconds max_retry_after{60'000};  // a longer Retry-After is not honoured
    // An idle connection older than this no longer counts as warm (servers close idle ones).
    std::chrono::milliseconds warm_idle_limit{30'000};
    // How long a request waits for the answer of a warm-up whose connection already stands
    // (at least as long as opening that connection took); a slower answer counts as stuck.
    std::chrono::milliseconds warm_answer_grace{1'000};
};

// One part of a multipart form: a plain field, or a file when `filename` is set.
struct FormField {
    std::string name;
    std::string value;
    std::string filename;
    std::string content_type;
    // A file part's bytes, read in place while the request is sent (not copied into `value`);
    // they must stay valid until the request returns.
    std::span<const std::uint8_t> bytes = {};
    // A file part streamed from this file while the request is sent (in place of `value`).
    std::filesystem::path file = {};
};

// A request that failed; what() is the text shown to the user.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The service answered with an error status, or with a result too large to read:
// "Error code: <status> - <quote>", the quote as failure_quote() makes it.
class HttpStatusError : public HttpError {
  public:
    HttpStatusError(long status, const std::string& quote);
    long status() const { return status_; }

  private:
    long status_;
};

// The key holds a character that cannot be sent; no request was made.
class HttpInvalidKeyError : public HttpError {
  public:
    HttpInvalidKeyError() : HttpError("APIキーに使用できない文字が含まれています") {}
};

// No answer could be had: the connection failed or broke ("Connection error.").
class HttpConnectionError : public HttpError {
  public:
    HttpConnectionError() : HttpError("Connection error.") {}
};

// The transfer stalled, the service kept silent or the ceiling was reached ("Request timed out.").
class HttpTimeoutError : public HttpError {
  public:
    HttpTimeoutError() : HttpError("Request timed out.") {}
};

class HttpClient {
  public:
    // `base_url` is the API base ("https://host/v1"); paths of requests go after its path and
    // before its query (request_address).
    HttpClient(std::string base_url, std::string api_key, HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // POSTs `fields` as multipart/form-data to base + path; throws HttpError on failure.
    HttpResponse post_form(const std::string& path, const std::vector<FormField>& fields);
    // GETs base + path; throws HttpError on failure.
    HttpResponse get(const std::string& path);
    // Opens a connection to the base on the client's own thread and returns at once; does
    // nothing when a warm connection is pooled or a warm-up is under way. Never throws. A
    // request meanwhile waits for the warm connection only within its own connect time-out.
    void warm_up();
    // Whether an idle pooled connection is open and recent enough to count as warm.
    bool has_warm_connection() const;

    const std::string& base_url() const { return base_url_; }

  private:
    struct Pooled;
    struct Attempt;
    struct Acquired;
    class Share;

    HttpResponse _send(const char* method, const std::string& path,
                       const std::vector<FormField>* fields);
    struct Limits;
    Limits _request_limits(std::chrono::milliseconds connect_timeout,
                           const std::vector<FormField>* fields) const;
    Attempt _perform_once(void* easy, const char* method, const std::string& url,
                          const std::vector<FormField>* fields, bool authorised,
                          const Limits& limits);
    Acquired _acquire_handle(bool wait_for_warm_up);
    std::chrono::steady_clock::time_point _warm_up_wait_deadline() const;
    static int _on_warm_up_connected(void* client, char*, char*, int, int);
    void _release_handle(void* easy);
    bool _has_warm_connection_locked() const;
    std::chrono::milliseconds _retry_delay(int retries_done, const HttpResponse* answer) const;
    bool _sleep_unless_stopping(std::chrono::milliseconds delay);
    void _warm_loop();
    void _warm_once();

    std::string base_url_;
    std::string api_key_;
    HttpClientOptions options_;
    std::unique_ptr<Share> share_;
    Logger log_{"stt_engine"};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Pooled> idle_;  // most recently used last
    bool warming_ = false;
    bool warm_requested_ = false;
    bool warm_connected_ = false;  // the warm-up's connection is open; its answer is awaited
    std::chrono::steady_clock::time_point warm_started_;
    std::chrono::steady_clock::time_point warm_connected_at_;
    bool stopping_ = false;
    std::atomic<bool> aborting_{false};  // ends a warm-up in flight when the client goes
    std::thread warm_thread_;
};

}  // namespace mirelo
