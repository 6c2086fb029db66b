#include "models/hub_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>

#include "models/model_download.h"
#include "models/output_file.h"

namespace mirelo::models {
namespace {

using Kind = ModelDownloadError::Kind;

constexpr const char* DEFAULT_ENDPOINT = "https://huggingface.co";
constexpr const char* USER_AGENT = "Mirelo/" MIRELO_VERSION;
constexpr long CONNECT_TIMEOUT_SECONDS = 30;
// A transfer that receives nothing for a minute has stalled.
constexpr long STALL_SECONDS = 60;
constexpr long HEAD_TIMEOUT_SECONDS = 60;

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool is_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isxdigit(c) != 0;
           });
}

// An ETag's value without W/ and the quotes.
std::string etag_value(std::string tag) {
    if (tag.rfind("W/", 0) == 0) {
        tag.erase(0, 2);
    }
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
        tag = tag.substr(1, tag.size() - 2);
    }
    return lower(tag);
}

std::uint64_t parse_size(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return 0;
    }
    return std::strtoull(text.c_str(), nullptr, 10);
}

// One answer's status and headers; a redirect or an interim answer starts a new one.
struct AnswerHeaders {
    long status = 0;
    std::map<std::string, std::string> fields;  // lower-case names
    bool any = false;                           // a header arrived: the server was reached

    void add_line(std::string_view line) {
        any = true;
        if (line.rfind("HTTP/", 0) == 0) {
            fields.clear();
            const std::size_t space = line.find(' ');
            status = space == std::string_view::npos
                         ? 0
                         : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            fields[lower(trimmed(line.substr(0, colon)))] = trimmed(line.substr(colon + 1));
        }
    }
    std::string field(const std::string& name) const {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    }
};

size_t collect_header(char* data, size_t size, size_t count, void* user) {
    static_cast<AnswerHeaders*>(user)->add_line(std::string_view(data, size * count));
    return size * count;
}

int stop_when_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel != nullptr && cancel->load() ? 1 : 0;
}

// Owns an easy handle with the settings every request shares.
class Request {
  public:
    Request(const std::string& url, const std::atomic<bool>* cancel) : easy_(curl_easy_init()) {
        if (easy_ == nullptr) {
            throw ModelDownloadError(Kind::network, "ネットワークに接続できません: curl_easy_init");
        }
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_USERAGENT, USER_AGENT);
        set(CURLOPT_ERRORBUFFER, error_.data());
        set(CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
        set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
        set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        set(CURLOPT_HEADERFUNCTION, &collect_header);
        set(CURLOPT_HEADERDATA, &headers_);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &stop_when_cancelled);
        set(CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    ~Request() {
        curl_easy_cleanup(easy_);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    template <typename Value>
    void set(CURLoption option, Value value) {
        curl_easy_setopt(easy_, option, value);
    }
    CURLcode perform() {
        return curl_easy_perform(easy_);
    }
    long status() const {
        return headers_.status;
    }
    const AnswerHeaders& headers() const {
        return headers_;
    }
    std::string detail(CURLcode code) const {
        return error_[0] != '\0' ? std::string(error_.data()) : curl_easy_strerror(code);
    }

  private:
    CURL* easy_;
    AnswerHeaders headers_;
    std::array<char, CURL_ERROR_SIZE> error_{};
};

[[noreturn]] void fail_not_found(const std::string& repo) {
    throw ModelDownloadError(Kind::not_found, "モデルが見つかりません: " + repo);
}

[[noreturn]] void fail_status(long status, const std::string& repo) {
    // 401 and 403: the hub answers so for a repository it does not serve to this user.
    if (status == 404 || status == 401 || status == 403 || status == 410) {
        fail_not_found(repo);
    }
    throw ModelDownloadError(Kind::http, "モデルのダウンロードに失敗しました（HTTP " +
                                             std::to_string(status) + "）: " + repo);
}

[[noreturn]] void fail_transfer(const Request& request, CURLcode code,
                                const std::atomic<bool>* cancel) {
    if (code == CURLE_ABORTED_BY_CALLBACK && cancel != nullptr && cancel->load()) {
        throw ModelDownloadError(Kind::cancelled, "ダウンロードを中止しました");
    }
    if (!request.headers().any) {
        throw ModelDownloadError(Kind::network,
                                 "ネットワークに接続できません: " + request.detail(code));
    }
    throw ModelDownloadError(Kind::network, "ダウンロードが途中で止まりました（" +
                                                request.detail(code) +
                                                "）。もう一度始めると続きから再開します");
}

// Receives the body of a GET: into the target when it is the file, else nowhere.
struct BodyReceiver {
    DownloadTarget* target = nullptr;
    const AnswerHeaders* headers = nullptr;
    std::uint64_t offset = 0;
    bool decided = false;
    bool keep = false;           // the body is the file (or its rest)
    bool wrong_range = false;    // a partial answer that does not start at the offset
    std::uint64_t received = 0;  // bytes kept by this transfer
    std::exception_ptr write_failure;

    // The first bytes of the final answer decide what it is.
    void decide() {
        decided = true;
        if (headers->status == 200) {
            if (offset > 0) {
                target->restart();
            }
            keep = true;
        } else if (headers->status == 206) {
            // "bytes 100-999/1000"
            const std::string range = headers->field("content-range");
            const std::size_t space = range.find(' ');
            const std::size_t dash = range.find('-');
            const std::string start = space == std::string::npos || dash == std::string::npos
                                          ? std::string()
                                          : range.substr(space + 1, dash - space - 1);
            wrong_range = start.empty() || parse_size(start) != offset;
            keep = !wrong_range;
        }
    }
};

size_t receive_body(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<BodyReceiver*>(user);
    const size_t bytes = size * count;
    try {
        if (!receiver.decided) {
            receiver.decide();
        }
        if (receiver.wrong_range) {
            return 0;
        }
        if (receiver.keep) {
            receiver.target->append(data, bytes);
            receiver.received += bytes;
            receiver.target->received(receiver.received);
        }
    } catch (...) {
        receiver.write_failure = std::current_exception();
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return bytes;
}

[[noreturn]] void fail_write(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FileWriteError& error) {
        if (error.disk_full) {
            throw ModelDownloadError(Kind::disk_full,
                                     "ディスクの空き容量が足りません（ダウンロード中にいっぱいに"
                                     "なりました）");
        }
        throw ModelDownloadError(
            Kind::io, std::string("ダウンロードしたファイルを保存できません: ") + error.what());
    }
}

}  // namespace

std::string hub_endpoint(const std::string& configured) {
    std::string endpoint = configured;
    if (endpoint.empty()) {
        const char* variable = std::getenv("HF_ENDPOINT");
        endpoint = variable != nullptr && *variable != '\0' ? variable : DEFAULT_ENDPOINT;
    }
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    return endpoint;
}

HubClient::HubClient(std::string endpoint, const std::atomic<bool>* cancel)
    : endpoint_(hub_endpoint(endpoint)), cancel_(cancel) {
    initialise_curl_once();
}

std::string HubClient::file_url(const std::string& repo, const std::string& file) const {
    return endpoint_ + "/" + repo + "/resolve/main/" + file;
}

HubFileInfo HubClient::file_info(const std::string& repo, const std::string& file) {
    // Not following the hub's redirect to its storage first: the redirect itself carries the
    // file's size and checksum. A redirect without them (a renamed repository) is followed.
    for (const bool follow : {false, true}) {
        Request request(file_url(repo, file), cancel_);
        request.set(CURLOPT_NOBODY, 1L);
        request.set(CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        request.set(CURLOPT_TIMEOUT, HEAD_TIMEOUT_SECONDS);
        const CURLcode code = request.perform();
        if (code != CURLE_OK) {
            fail_transfer(request, code, cancel_);
        }
        const AnswerHeaders& headers = request.headers();
        const long status = request.status();
        const std::string linked_etag = etag_value(headers.field("x-linked-etag"));
        const bool redirect = status >= 300 && status < 400;
        if (redirect && linked_etag.empty() && !follow) {
            continue;
        }
        if (!redirect && status != 200) {
            fail_status(status, repo);
        }
        HubFileInfo info;
        const std::string linked_size = headers.field("x-linked-size");
        info.size =
            parse_size(!linked_size.empty() ? linked_size : headers.field("content-length"));
        const std::string etag =
            !linked_etag.empty() ? linked_etag : etag_value(headers.field("etag"));
        if (is_hex(etag, 64)) {
            info.sha256 = etag;
        } else if (is_hex(etag, 40)) {
            info.git_sha1 = etag;
        }
        if (info.size == 0) {
            throw ModelDownloadError(
                Kind::http, "モデルのファイルの大きさが分かりません: " + repo + " (" + file + ")");
        }
        return info;
    }
    fail_status(404, repo);
}

TransferResult HubClient::download(const std::string& repo, const std::string& file,
                                   std::uint64_t offset, DownloadTarget& target) {
    Request request(file_url(repo, file), cancel_);
    BodyReceiver receiver;
    receiver.target = &target;
    receiver.headers = &request.headers();
    receiver.offset = offset;
    const std::string range = std::to_string(offset) + "-";
    request.set(CURLOPT_FOLLOWLOCATION, 1L);
    request.set(CURLOPT_WRITEFUNCTION, &receive_body);
    request.set(CURLOPT_WRITEDATA, &receiver);
    if (offset > 0) {
        request.set(CURLOPT_RANGE, range.c_str());
    }
    const CURLcode code = request.perform();
    if (receiver.write_failure) {
        fail_write(receiver.write_failure);
    }
    if (receiver.wrong_range || request.status() == 416) {
        return TransferResult::start_again;
    }
    if (code != CURLE_OK) {
        fail_transfer(request, code, cancel_);
    }
    if (request.status() != 200 && request.status() != 206) {
        fail_status(request.status(), repo);
    }
    if (!receiver.decided && offset > 0 && request.status() == 200) {
        target.restart();  // an empty file, sent whole
    }
    return TransferResult::complete;
}

}  // namespace mirelo::models
