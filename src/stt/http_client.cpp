#include "stt/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <span>

#include "base/secret_mask.h"
#include "base/unicode.h"

namespace mirelo {
namespace {

// A file part sent from bytes the caller holds, without a copy; curl rewinds it for a retry.
struct BytesReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

size_t read_bytes(char* buffer, size_t size, size_t count, void* user) {
    auto& reader = *static_cast<BytesReader*>(user);
    const std::size_t wanted = size * count;
    const std::size_t left = reader.bytes.size() - reader.position;
    const std::size_t n = std::min(wanted, left);
    std::copy_n(reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.position), n, buffer);
    reader.position += n;
    return n;
}

int seek_bytes(void* user, curl_off_t offset, int origin) {
    auto& reader = *static_cast<BytesReader*>(user);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > reader.bytes.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    reader.position = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// A file part read in place while the request is sent. Opened through the standard library,
// which takes the path as the system spells it (wide on Windows, where curl's own file reader
// would take a narrow one and miss a folder under a Japanese user name).
struct FileReader {
    std::ifstream file;
    std::uintmax_t size = 0;
};

size_t read_file_part(char* buffer, size_t size, size_t count, void* user) {
    auto& reader = *static_cast<FileReader*>(user);
    reader.file.read(buffer, static_cast<std::streamsize>(size * count));
    if (reader.file.bad()) {
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(reader.file.gcount());
}

int seek_file_part(void* user, curl_off_t offset, int origin) {
    auto& reader = *static_cast<FileReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uintmax_t>(offset) > reader.size) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    reader.file.clear();
    reader.file.seekg(static_cast<std::streamoff>(offset));
    return reader.file ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t MAX_IDLE_HANDLES = 8;
// The warm-up needs only the handshakes and one short answer.
constexpr milliseconds WARM_UP_ANSWER_TIME{5'000};
constexpr const char* USER_AGENT = "Mirelo/0.1";
constexpr milliseconds MAX_CEILING{24LL * 60 * 60 * 1000};

// curl's global set-up is shared by the whole process, so clients constructed at the same time
// must wait for a single call.
void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    // Returning less than given ends the transfer with CURLE_WRITE_ERROR.
    return static_cast<AnswerCollector*>(user)->add_body(std::string_view(data, bytes)) ? bytes : 0;
}

// curl hands over one complete header line per call, status lines included, which is what
// add_header_line expects.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    static_cast<AnswerCollector*>(user)->add_header_line(std::string_view(data, bytes));
    return bytes;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Watches one transfer from curl's progress callback: ends it when the client goes away, or when
// it stands still for too long. Before the connection stands only the connect time-out counts.
struct TransferWatch {
    CURL* easy = nullptr;
    const std::atomic<bool>* aborting = nullptr;  // set for the warm-up
    milliseconds stall{0};                        // 0: not watched
    milliseconds answer{0};
    curl_off_t moved = -1;
    Clock::time_point last_moved;
    std::optional<Clock::time_point> body_sent;
    bool gave_up = false;
    milliseconds idle_when_given_up{0};

    // Returns non-zero to end the transfer.
    int check(curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
        if (aborting != nullptr && aborting->load()) {
            return 1;
        }
        const auto now = Clock::now();
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        const bool connected = pretransfer > 0;
        if (!connected || dlnow + ulnow != moved) {
            moved = dlnow + ulnow;
            last_moved = now;
        }
        if (connected && !body_sent && ulnow >= ultotal) {
            body_sent = now;
        }
        if (!connected || stall.count() == 0) {
            return 0;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Between the body's last byte and the answer's first the service is at work: silence is
        // expected there, and only for longer than any transcription takes is it a fault.
        const bool service_at_work = body_sent && status == 0 && dlnow == 0;
        const milliseconds limit = service_at_work ? answer : stall;
        const auto idle = std::chrono::duration_cast<milliseconds>(now - last_moved);
        if (idle >= limit) {
            gave_up = true;
            idle_when_given_up = idle;
            return 1;
        }
        return 0;
    }
};

int watch_transfer(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    return static_cast<TransferWatch*>(user)->check(dlnow, ultotal, ulnow);
}

std::size_t body_bytes(const std::vector<FormField>* fields) {
    std::size_t bytes = 0;
    if (fields != nullptr) {
        for (const FormField& field : *fields) {
            std::error_code size_error;
            const std::uintmax_t file_bytes =
                field.file.empty() ? 0 : std::filesystem::file_size(field.file, size_error);
            bytes += field.value.size() + field.bytes.size() +
                     static_cast<std::size_t>(size_error ? 0 : file_bytes);
        }
    }
    return bytes;
}

// Failures that say nothing about the request itself: they may pass on a second try.
bool is_permanent_curl_failure(CURLcode code) {
    return code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
           code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR ||
           code == CURLE_OUT_OF_MEMORY;
}

}  // namespace

// The share handle: DNS cache and TLS sessions, locked per kind of data.
class HttpClient::Share {
  public:
    // curl calls back with the address of this object, so it must stay in place while the handle
    // lives.
    Share() : handle_(curl_share_init()) {
        if (handle_ == nullptr) {
            throw std::runtime_error("curl_share_init failed");
        }
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // curl may call the lock functions during this clean-up; the mutexes are still alive, since
    // members are destroyed after the destructor's body.
    ~Share() { curl_share_cleanup(handle_); }
    CURLSH* handle() const { return handle_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // The kind of data is the index, so one thread can hold the DNS lock while another holds
        // the one for TLS sessions.
        static_cast<Share*>(user)->mutexes_.at(static_cast<size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->mutexes_.at(static_cast<size_t>(data)).unlock();
    }

    CURLSH* handle_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// A handle waiting for its next use. Its connection lives inside curl's handle, so keeping the
// handle is what keeps the connection.
struct HttpClient::Pooled {
    CURL* easy = nullptr;
    Clock::time_point last_used;
};

struct HttpClient::Attempt {
    CURLcode code = CURLE_OK;
    bool connected = false;  // the request got past connecting (and the TLS handshake)
    std::string detail;      // curl's description of a failure
    AnswerCollector answer;
    Clock::time_point body_sent;  // when the last byte of the body went out
    Clock::time_point ended;
};

struct HttpClient::Limits {
    milliseconds connect{0};
    milliseconds ceiling{0};  // the whole attempt
    milliseconds stall{0};    // 0: a transfer that stands still is not ended for it
    milliseconds answer{0};
};

struct HttpClient::Acquired {
    CURL* easy = nullptr;
    milliseconds connect_timeout{0};  // what is left of the request's own
};

HttpStatusError::HttpStatusError(long status, const std::string& quote)
    : HttpError("Error code: " + std::to_string(status) + " - " + quote), status_(status) {}

HttpClient::HttpClient(std::string base_url, std::string api_key, HttpClientOptions options)
    : base_url_(without_trailing_slashes(std::move(base_url))),
      api_key_(std::move(api_key)),
      options_(options) {
    // Must come before the share handle is created, which already needs curl's global state.
    initialise_curl_once();
    share_ = std::make_unique<Share>();
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a thread which has just tested the flag and is about to wait
        // cannot miss the notification below.
        stopping_ = true;
    }
    // Ends a warm-up transfer in progress; without it the join below could last until that
    // transfer's time-out.
    aborting_ = true;
    changed_.notify_all();
    if (warm_thread_.joinable()) {
        warm_thread_.join();
    }
    // The warm-up thread returns its handle to the pool, so this must follow the join. The handles
    // must also go before share_, which curl does not release while a handle still uses it.
    for (const Pooled& pooled : idle_) {
        curl_easy_cleanup(pooled.easy);
    }
}

HttpResponse HttpClient::post_form(const std::string& path, const std::vector<FormField>& fields) {
    return _send("POST", path, &fields);
}

HttpResponse HttpClient::get(const std::string& path) {
    return _send("GET", path, nullptr);
}

HttpResponse HttpClient::_send(const char* method, const std::string& path,
                               const std::vector<FormField>* fields) {
    if (has_control_character(api_key_)) {
        throw HttpInvalidKeyError();
    }
    const auto started = Clock::now();
    const std::string url = request_address(base_url_, path);
    const std::string logged_url = loggable_address(url);
    for (int retries_done = 0;; ++retries_done) {
        const Acquired handle = _acquire_handle(true);
        Attempt attempt = [&] {
            try {
                return _perform_once(handle.easy, method, url, fields, true,
                                     _request_limits(handle.connect_timeout, fields));
            } catch (...) {
                _release_handle(handle.easy);  // a body part that cannot be read
                throw;
            }
        }();
        _release_handle(handle.easy);

        const bool last_try = retries_done >= options_.max_retries;
        const bool answered = attempt.code == CURLE_OK ||
                              (attempt.code == CURLE_WRITE_ERROR && attempt.answer.too_large());
        if (answered) {
            HttpResponse& answer = attempt.answer.response();
            const bool too_large = attempt.answer.too_large();
            if (is_success_status(answer.status) && !too_large) {
                answer.upload_ms = ms_between(started, attempt.body_sent);
                answer.service_ms = ms_between(attempt.body_sent, attempt.ended);
                return std::move(answer);
            }
            // Some services echo the key they were given; the quote goes into the log, the
            // status window and the history. Masked before it is cut, so no part of it remains.
            answer.body = mask_secrets(std::move(answer.body), std::span(&api_key_, 1));
            // A result too large to read would be as large again on a second try.
            const bool retry = !is_success_status(answer.status) && may_retry_answer(answer);
            if (!retry || last_try) {
                throw HttpStatusError(answer.status, failure_quote(answer, too_large));
            }
            const milliseconds delay = _retry_delay(retries_done, &answer);
            log_.warning("HTTP %s %s answered %ld; retrying in %.2f s", method, logged_url.c_str(),
                         answer.status, static_cast<double>(delay.count()) / 1000.0);
            if (!_sleep_unless_stopping(delay)) {
                throw HttpStatusError(answer.status, failure_quote(answer, too_large));
            }
            continue;
        }

        // A time-out after the connection stood means the service took too long; trying again
        // would keep the user waiting for minutes, so only connection failures are retried.
        const bool timed_out = attempt.code == CURLE_OPERATION_TIMEDOUT && attempt.connected;
        log_.warning("HTTP %s %s failed: %s", method, logged_url.c_str(), attempt.detail.c_str());
        if (timed_out) {
            throw HttpTimeoutError();
        }
        if (is_permanent_curl_failure(attempt.code) || last_try) {
            throw HttpConnectionError();
        }
        const milliseconds delay = _retry_delay(retries_done, nullptr);
        log_.warning("HTTP %s %s: retrying in %.2f s", method, logged_url.c_str(),
                     static_cast<double>(delay.count()) / 1000.0);
        if (!_sleep_unless_stopping(delay)) {
            throw HttpConnectionError();
        }
    }
}

HttpClient::Limits HttpClient::_request_limits(milliseconds connect_timeout,
                                               const std::vector<FormField>* fields) const {
    // The slowest link a take is meant to cross still sends the body within the ceiling.
    const double sending_ms = static_cast<double>(body_bytes(fields)) /
                              std::max(1.0, options_.ceiling_bytes_per_second) * 1000.0;
    Limits limits;
    limits.connect = connect_timeout;
    limits.stall = std::max(milliseconds(1), options_.stall_timeout);
    limits.answer = std::max(limits.stall, options_.answer_timeout);
    // A day at most: curl takes the time-out as a long, 32 bits on Windows.
    limits.ceiling = std::min<milliseconds>(
        MAX_CEILING, connect_timeout + limits.answer +
                         milliseconds(static_cast<long long>(
                             std::min(sending_ms, static_cast<double>(MAX_CEILING.count())))));
    return limits;
}

HttpClient::Attempt HttpClient::_perform_once(void* easy_handle, const char* method,
                                              const std::string& url,
                                              const std::vector<FormField>* fields, bool authorised,
                                              const Limits& limits) {
    CURL* easy = easy_handle;
    Attempt attempt;
    curl_easy_reset(easy);  // keeps the handle's connection
    std::array<char, CURL_ERROR_SIZE> error_text{};
    TransferWatch watch;
    watch.easy = easy;
    watch.stall = limits.stall;
    watch.answer = limits.answer;

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle());
    // Never 0, which would mean curl's own 300 s.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max(1L, static_cast<long>(limits.connect.count())));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.ceiling.count()));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &watch_transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    // A redirect would carry the key to whatever host the answer names.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &attempt.answer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &attempt.answer);
    if (!authorised) {
        // Only the warm-up runs unauthorised; it must end when the client goes away, and tells
        // waiting requests when its connection stands.
        watch.aborting = &aborting_;
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpClient::_on_warm_up_connected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    }

    curl_slist* headers = nullptr;
    const std::string authorization = "Authorization: Bearer " + api_key_;
    if (authorised) {
        headers = curl_slist_append(headers, authorization.c_str());
    }
    // Without this, curl waits for "100 Continue" before uploading a large recording.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    curl_mime* form = nullptr;
    std::vector<std::unique_ptr<BytesReader>> readers;
    std::vector<std::unique_ptr<FileReader>> file_readers;
    if (fields != nullptr) {
        form = curl_mime_init(easy);
        for (const FormField& field : *fields) {
            curl_mimepart* part = curl_mime_addpart(form);
            curl_mime_name(part, field.name.c_str());
            if (!field.file.empty()) {
                auto reader = std::make_unique<FileReader>();
                std::error_code size_error;
                reader->size = std::filesystem::file_size(field.file, size_error);
                reader->file.open(field.file, std::ios::binary);
                if (size_error || !reader->file) {
                    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
                    curl_slist_free_all(headers);
                    curl_mime_free(form);
                    throw HttpError("cannot read the recording to send: " + path_utf8(field.file));
                }
                curl_mime_data_cb(part, static_cast<curl_off_t>(reader->size), read_file_part,
                                  seek_file_part, nullptr, reader.get());
                file_readers.push_back(std::move(reader));
            } else if (!field.bytes.empty()) {
                readers.push_back(std::make_unique<BytesReader>(BytesReader{field.bytes, 0}));
                curl_mime_data_cb(part, static_cast<curl_off_t>(field.bytes.size()), read_bytes,
                                  seek_bytes, nullptr, readers.back().get());
            } else {
                curl_mime_data(part, field.value.data(), field.value.size());
            }
            if (!field.filename.empty()) {
                curl_mime_filename(part, field.filename.c_str());
            }
            if (!field.content_type.empty()) {
                curl_mime_type(part, field.content_type.c_str());
            }
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, form);
    } else if (std::string_view(method) == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    const auto performed = Clock::now();
    attempt.code = curl_easy_perform(easy);
    attempt.ended = Clock::now();
    HttpResponse& response = attempt.answer.response();
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    attempt.connected = pretransfer > 0 || response.status > 0;
    // The last byte of the body left before the first of the answer came, whether or not the
    // progress callback saw the moment.
    curl_off_t first_answer_byte = 0;
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &first_answer_byte);
    attempt.body_sent = watch.body_sent.value_or(
        std::min(attempt.ended, performed + std::chrono::microseconds(first_answer_byte)));
    if (watch.gave_up) {
        attempt.code = CURLE_OPERATION_TIMEDOUT;
        attempt.connected = true;
        attempt.detail = "nothing moved for " + std::to_string(watch.idle_when_given_up.count()) +
                         " ms" + (watch.body_sent ? " after the body was sent" : "");
    } else if (attempt.code != CURLE_OK) {
        attempt.detail = error_text[0] != '\0' ? std::string(error_text.data())
                                               : std::string(curl_easy_strerror(attempt.code));
    }

    // Nothing the handle keeps may point at these any longer.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    curl_mime_free(form);
    return attempt;
}

// The warm-up passes false: warming_ is already set while it runs, so it would otherwise wait for
// itself.
HttpClient::Acquired HttpClient::_acquire_handle(bool wait_for_warm_up) {
    const auto start = Clock::now();
    std::unique_lock lock(mutex_);
    if (wait_for_warm_up) {
        // A warm-up under way hands over a fresh connection sooner than a new one would open
        // (and sooner than a pooled one that may have gone stale would be found dead). The wait
        // counts against the request's own connect time-out, so a stuck warm-up never costs
        // more than a connection of the request's own would.
        const auto budget_end = start + options_.connect_timeout;
        while (warming_ && !stopping_) {
            // Worked out anew on each round, because the deadline changes once the warm-up reports
            // its connection.
            const auto deadline = std::min(budget_end, _warm_up_wait_deadline());
            if (Clock::now() >= deadline) {
                break;
            }
            changed_.wait_until(lock, deadline);
        }
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    // With a connect time-out of 5000 ms and 1200 ms spent waiting, 3800 ms remain.
    const milliseconds connect_timeout =
        std::max(milliseconds(1), options_.connect_timeout - waited);
    if (!idle_.empty()) {
        // The most recently returned handle is taken, as its connection is the likeliest to be
        // still open; a finished warm-up's handle is added at this end.
        CURL* easy = idle_.back().easy;
        idle_.pop_back();
        return Acquired{easy, connect_timeout};
    }
    lock.unlock();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        throw HttpConnectionError();
    }
    return Acquired{easy, connect_timeout};
}

// Call with mutex_ held, since it reads the warm-up's shared state. If connecting took 80 ms and
// the grace is 50 ms, requests wait until 80 ms after the connection stood; had it taken 30 ms,
// they would wait 50 ms.
Clock::time_point HttpClient::_warm_up_wait_deadline() const {
    if (!warm_connected_) {
        return warm_started_ + options_.connect_timeout;  // its connect time-out
    }
    // The answer to the HEAD takes one round trip and opening the connection took at least two,
    // so a new connection would take at least as long as this wait.
    const auto connecting_took = warm_connected_at_ - warm_started_;
    return warm_connected_at_ +
           std::max<Clock::duration>(connecting_took, options_.warm_answer_grace);
}

// curl calls this on the warm-up thread, after connecting and before sending the HEAD. It locks
// mutex_, so that thread must not hold the lock during the transfer.
int HttpClient::_on_warm_up_connected(void* client, char*, char*, int, int) {
    auto* self = static_cast<HttpClient*>(client);
    {
        std::lock_guard lock(self->mutex_);
        self->warm_connected_ = true;
        self->warm_connected_at_ = Clock::now();
    }
    // Waiting requests wake and replace the connect deadline with the one for the answer.
    self->changed_.notify_all();
    return CURL_PREREQFUNC_OK;
}

void HttpClient::_release_handle(void* easy) {
    std::vector<CURL*> surplus;
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(Pooled{easy, Clock::now()});
        // Handles are added and taken at the back, so the front has been idle longest. A ninth
        // handle pushes that one out.
        while (idle_.size() > MAX_IDLE_HANDLES) {
            surplus.push_back(idle_.front().easy);
            idle_.erase(idle_.begin());
        }
    }
    changed_.notify_all();
    // Closing a connection can take time, so it happens after the lock is released.
    for (CURL* handle : surplus) {
        curl_easy_cleanup(handle);
    }
}

bool HttpClient::has_warm_connection() const {
    std::lock_guard lock(mutex_);
    return _has_warm_connection_locked();
}

// Call with mutex_ held: it keeps the pooled handles from being taken while curl is asked about
// their sockets. A handle counts only if it was used recently and still has a connection.
bool HttpClient::_has_warm_connection_locked() const {
    const auto now = Clock::now();
    return std::any_of(idle_.begin(), idle_.end(), [&](const Pooled& pooled) {
        if (now - pooled.last_used > options_.warm_idle_limit) {
            return false;
        }
        curl_socket_t socket = CURL_SOCKET_BAD;
        return curl_easy_getinfo(pooled.easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
               socket != CURL_SOCKET_BAD;
    });
}

milliseconds HttpClient::_retry_delay(int retries_done, const HttpResponse* answer) const {
    if (answer != nullptr) {
        if (const auto requested = requested_retry_delay(*answer, options_.max_retry_after)) {
            return *requested;
        }
    }
    // Doubles per retry up to the cap. With 500 ms initially and a cap of 8000 ms, the third delay
    // (retries_done 2) has a base of 2000 ms, and jitter brings it to between 1500 and 2000 ms.
    // The shift is held at 30 so it stays defined for any number of retries.
    const double base = std::min(static_cast<double>(options_.initial_retry_delay.count()) *
                                     static_cast<double>(1LL << std::min(retries_done, 30)),
                                 static_cast<double>(options_.max_retry_delay.count()));
    // Up to a quarter less, so that clients that failed together do not retry together.
    thread_local std::minstd_rand random(std::random_device{}());
    const double jitter = 1.0 - 0.25 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
    return milliseconds(static_cast<long long>(base * jitter));
}

bool HttpClient::_sleep_unless_stopping(milliseconds delay) {
    std::unique_lock lock(mutex_);
    // True once the full delay has passed. changed_ is also notified for handles and warm-ups; the
    // predicate sends those wake-ups back to waiting.
    return !changed_.wait_for(lock, delay, [this] { return stopping_; });
}

void HttpClient::warm_up() {
    try {
        std::lock_guard lock(mutex_);
        // Repeated calls are cheap: nothing happens while a warm-up runs or a recently used
        // connection is still open.
        if (stopping_ || warming_ || _has_warm_connection_locked()) {
            return;
        }
        warming_ = true;
        warm_requested_ = true;
        warm_connected_ = false;
        warm_started_ = Clock::now();
        // The thread starts with the first warm-up and is kept for later ones. The flags are set
        // before it starts, so it finds its work without needing a notification.
        if (!warm_thread_.joinable()) {
            warm_thread_ = std::thread([this] { _warm_loop(); });
        }
    } catch (const std::exception& e) {
        log_.log_with_failure(spdlog::level::debug, e, "Warm-up not started");
        // The first lock was released when the exception left the try block. Resetting warming_
        // matters, because requests would otherwise wait for a warm-up that never started.
        std::lock_guard lock(mutex_);
        warming_ = false;
        warm_requested_ = false;
        return;
    }
    changed_.notify_all();
}

void HttpClient::_warm_loop() {
    while (true) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return warm_requested_ || stopping_; });
            if (stopping_) {
                warming_ = false;
                return;
            }
            // Consumed before the work begins, so one request leads to one warm-up.
            warm_requested_ = false;
        }
        _warm_once();
        {
            std::lock_guard lock(mutex_);
            // Cleared only after _warm_once has returned the handle, so a request woken by this
            // finds it in the pool.
            warming_ = false;
        }
        changed_.notify_all();
    }
}

void HttpClient::_warm_once() {
    const std::string logged_base = loggable_address(base_url_);
    try {
        const Acquired handle = _acquire_handle(false);
        {
            std::lock_guard lock(mutex_);
            warm_started_ = Clock::now();
        }
        // A HEAD without the key: any answer leaves an open connection (and a TLS session).
        Limits limits;
        limits.connect = options_.connect_timeout;
        limits.ceiling = options_.connect_timeout + WARM_UP_ANSWER_TIME;
        const Attempt attempt = _perform_once(
            handle.easy, "HEAD", request_address(base_url_, "/models"), nullptr, false, limits);
        _release_handle(handle.easy);
        if (attempt.code != CURLE_OK) {
            log_.debug("Warm-up of %s failed: %s", logged_base.c_str(), attempt.detail.c_str());
        }
    } catch (const std::exception& e) {
        log_.log_with_failure(spdlog::level::debug, e, "Warm-up of %s failed", logged_base.c_str());
    }
}

}  // namespace mirelo
