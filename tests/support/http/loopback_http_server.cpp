/*
 * Answers HTTP requests over plain sockets as a test has scripted and keeps what came in. The
 * accept thread gives each connection a thread running _serve(), which loops: read_request() fills
 * a RecordedRequest, the request is stored and announced through changed_, _answer_for() picks the
 * answer and render() turns it into bytes. mutex_ guards the script, the records, the open sockets
 * and the list of connection threads. To end, stop() sets stopping_, shuts the sockets down and
 * notifies changed_, which gets threads out of their reads, sends and waits so that they can be
 * joined.
 */
#include "support/http/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace mirelo::testing {
namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::optional<std::string> find_header(const HeaderList& headers, const std::string& name) {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

// The value of `attribute="..."` (or unquoted) in a header value such as Content-Disposition.
std::optional<std::string> header_attribute(const std::string& value,
                                            const std::string& attribute) {
    // Only the search uses the lowered copy; the result is cut from the original at the same
    // positions, so a boundary keeps its case. The attribute itself must be passed in lower case.
    const std::string lowered = lower(value);
    std::size_t pos = 0;
    while ((pos = lowered.find(attribute + "=", pos)) != std::string::npos) {
        // Without this check a search for "name" would also hit the end of "filename=".
        const bool starts_word = pos == 0 || lowered[pos - 1] == ' ' || lowered[pos - 1] == ';';
        pos += attribute.size() + 1;
        if (!starts_word) {
            continue;
        }
        if (pos < value.size() && value[pos] == '"') {
            // With the closing quote missing, the rest of the value is taken.
            const auto end = value.find('"', pos + 1);
            return value.substr(pos + 1,
                                end == std::string::npos ? std::string::npos : end - pos - 1);
        }
        const auto end = value.find(';', pos);
        return trimmed(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    }
    return std::nullopt;
}

std::vector<RecordedPart> split_multipart(const std::string& body, const std::string& boundary) {
    std::vector<RecordedPart> parts;
    const std::string delimiter = "--" + boundary;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // "--" right after the delimiter marks the end of the whole body.
        if (body.compare(pos, 2, "--") == 0) {
            break;
        }
        pos = body.find("\r\n", pos);
        if (pos == std::string::npos) {
            break;
        }
        pos += 2;
        const auto header_end = body.find("\r\n\r\n", pos);
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the part's body. A part that no delimiter follows is
        // dropped.
        const auto next = body.find("\r\n" + delimiter, pos);
        if (header_end == std::string::npos || next == std::string::npos) {
            break;
        }
        RecordedPart part;
        std::size_t line_start = pos;
        while (line_start < header_end) {
            auto line_end = body.find("\r\n", line_start);
            if (line_end == std::string::npos || line_end > header_end) {
                line_end = header_end;
            }
            const std::string line = body.substr(line_start, line_end - line_start);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                const std::string name = lower(trimmed(line.substr(0, colon)));
                const std::string value = trimmed(line.substr(colon + 1));
                if (name == "content-disposition") {
                    part.name = header_attribute(value, "name").value_or("");
                    part.filename = header_attribute(value, "filename");
                } else if (name == "content-type") {
                    part.content_type = value;
                }
            }
            line_start = line_end + 2;
        }
        // With header_end at 60 and next at 70, the body is the 6 bytes from 64 to 69.
        part.body = body.substr(header_end + 4, next - header_end - 4);
        parts.push_back(std::move(part));
        // Skips only the line break, so that pos is at the delimiter again, as the top of the loop
        // expects.
        pos = next + 2;
    }
    return parts;
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send() may take just some of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads from a connection into a buffer, a piece at a time.
class ConnectionReader {
  public:
    explicit ConnectionReader(int fd) : fd_(fd) {}

    // Makes sure `buffer` holds `needle`; its position, or npos when the peer went away.
    std::size_t read_until(const std::string& needle, std::size_t from = 0) {
        while (true) {
            // The search starts over after each fill(), so a needle split across two recv() calls
            // is still found.
            const auto found = buffer.find(needle, from);
            if (found != std::string::npos) {
                return found;
            }
            if (!fill()) {
                return std::string::npos;
            }
        }
    }
    bool read_at_least(std::size_t size) {
        while (buffer.size() < size) {
            if (!fill()) {
                return false;
            }
        }
        return true;
    }
    std::string take(std::size_t size) {
        // Callers first make sure that enough bytes are there; substr would quietly return fewer.
        std::string out = buffer.substr(0, size);
        buffer.erase(0, size);
        return out;
    }

    // Bytes received but not yet taken. They stay between requests, so the start of a next request
    // that arrived early is not lost.
    std::string buffer;

  private:
    bool fill() {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // Zero means that the peer closed its side or that stop() shut the socket down; errors end
        // the reading in the same way.
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
};

// Reads one request (line, headers, body); false when the connection ended first.
bool read_request(ConnectionReader& reader, RecordedRequest& request) {
    const auto header_end = reader.read_until("\r\n\r\n");
    if (header_end == std::string::npos) {
        return false;
    }
    // The blank line is taken along, so that the buffer now starts with the body.
    const std::string head = reader.take(header_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which leaves the 6 characters
    // "/a?b=1".
    request.path = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::size_t line_start = line_end + 2;
    while (line_start < header_end) {
        // The head still contains its final blank line, so the last header has a line end to find
        // as well.
        line_end = head.find("\r\n", line_start);
        const std::string line = head.substr(line_start, line_end - line_start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            request.headers.emplace_back(trimmed(line.substr(0, colon)),
                                         trimmed(line.substr(colon + 1)));
        }
        line_start = line_end + 2;
    }

    // Chunked is checked first, so a Content-Length beside it is ignored. With neither, the body
    // stays empty.
    if (lower(request.header("Transfer-Encoding").value_or("")) == "chunked") {
        while (true) {
            const auto size_end = reader.read_until("\r\n");
            if (size_end == std::string::npos) {
                return false;
            }
            // Sizes are hexadecimal ("1a" is 26 bytes), and stoul stops at the first other
            // character, such as the line end or the semicolon of an extension.
            const std::size_t size = std::stoul(reader.take(size_end + 2), nullptr, 16);
            // The 2 extra bytes are the line break after the chunk's data. For the closing chunk
            // of size 0 they are the empty line that ends the body.
            if (!reader.read_at_least(size + 2)) {
                return false;
            }
            request.body += reader.take(size);
            reader.take(2);
            if (size == 0) {
                break;
            }
        }
    } else if (const auto length = request.header("Content-Length")) {
        const std::size_t size = std::stoul(*length);
        if (!reader.read_at_least(size)) {
            return false;
        }
        request.body = reader.take(size);
    }

    const std::string content_type = request.header("Content-Type").value_or("");
    // Compares only the start, because the boundary parameter follows the type. Without a
    // boundary, parts stays empty and the body is still recorded whole.
    if (lower(content_type).rfind("multipart/form-data", 0) == 0) {
        if (const auto boundary = header_attribute(content_type, "boundary")) {
            request.parts = split_multipart(request.body, *boundary);
        }
    }
    return true;
}

std::string render(const ScriptedAnswer& answer, bool head_only) {
    std::string out =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
    // States the full length even with head_only: a HEAD answer describes the body it leaves out,
    // and _send_in_pieces() sends the body itself after these headers.
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    // The default is added only if the script names no type, so the header does not appear twice.
    if (!find_header(answer.headers, "Content-Type")) {
        out += "Content-Type: text/plain; charset=utf-8\r\n";
    }
    for (const auto& [name, value] : answer.headers) {
        out += name + ": " + value + "\r\n";
    }
    if (answer.close_connection) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!head_only) {
        out += answer.body;
    }
    return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    return find_header(headers, name);
}

// The pointer leads into parts, so it is valid only while this request lives unchanged. Keep the
// vector returned by requests() for as long as the pointer is used.
const RecordedPart* RecordedRequest::part(const std::string& name) const {
    const auto it = std::find_if(parts.begin(), parts.end(),
                                 [&](const RecordedPart& p) { return p.name == name; });
    return it == parts.end() ? nullptr : &*it;
}

// Port 0 makes the kernel choose a free port, which the other constructor then reads back.
LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(0) {}

LoopbackHttpServer::LoopbackHttpServer(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error("LoopbackHttpServer: socket() failed");
    }
    // Lets a server take over a given port while old connections to it still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses listen_fd_ and a throw above must not leave it
    // running. Clients that connect before it runs wait in the kernel's queue.
    accept_thread_ = std::thread([this] { _accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

std::string LoopbackHttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackHttpServer::enqueue(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

void LoopbackHttpServer::set_default_answer(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    default_answer_ = std::move(answer);
}

void LoopbackHttpServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void LoopbackHttpServer::set_new_connection_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    new_connection_delay_ = delay;
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts all requests since the server was made, so those recorded before this call count too.
    // On timeout the result is whether the count has been reached by then.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::stop() {
    // Makes a second call, such as the destructor's after an explicit stop(), return without
    // closing or joining anything again.
    if (stopping_.exchange(true)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Shut down, not closed: this wakes a thread blocked on the socket, while closing stays
        // with the _serve() that owns the fd.
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // mutex_ was taken after stopping_ was set, so a thread in _wait_or_stop() has either seen the
    // flag or is already waiting, and cannot miss this.
    changed_.notify_all();
    // Joined before the rest, because afterwards nothing polls listen_fd_ and nothing adds to
    // connection_threads_.
    if (accept_thread_.joinable()) {
        accept_thread_.join();
    }
    ::close(listen_fd_);
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out under the lock but joined without it: each _serve() needs
        // mutex_ to finish, so joining while holding it would deadlock.
        threads.swap(connection_threads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void LoopbackHttpServer::_accept_loop() {
    while (!stopping_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        // The 20 ms limit is what lets the loop notice stopping_ when no client comes.
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int connection = ++accepted_;
        std::lock_guard lock(mutex_);
        // Checked again under the lock. stop() sets the flag before it walks open_fds_, so a new
        // connection is either listed in time to be shut down or dropped here.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        connection_threads_.emplace_back([this, fd, connection] { _serve(fd, connection); });
    }
}

bool LoopbackHttpServer::_send_in_pieces(int fd, const ScriptedAnswer& answer) {
    if (!send_all(fd, render(answer, true))) {
        return false;
    }
    // Needs piece_bytes above 0, which _serve() checks, or the loop would not advance. A body of
    // 10 bytes in pieces of 4 goes out as 4, 4 and 2, with a delay before the second and third.
    for (std::size_t at = 0; at < answer.body.size(); at += answer.piece_bytes) {
        if (at > 0 && !_wait_or_stop(answer.piece_delay)) {
            return false;
        }
        if (!send_all(fd, answer.body.substr(at, answer.piece_bytes))) {
            return false;
        }
    }
    return true;
}

bool LoopbackHttpServer::_wait_or_stop(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // True when the full delay has passed, false when the server is stopping. New requests also
    // notify changed_, but the predicate sends the thread back to waiting.
    return !changed_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

ScriptedAnswer LoopbackHttpServer::_answer_for(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // The queue wins over the handler, and the default answer is used only when there is
        // neither.
        if (!queue_.empty()) {
            ScriptedAnswer answer = std::move(queue_.front());
            queue_.pop_front();
            return answer;
        }
        if (!handler_) {
            return default_answer_;
        }
        // Copied so that it runs without the lock: it may then call back into the server without
        // deadlock and does not hold up other connections. It can run on several connection
        // threads at once.
        handler = handler_;
    }
    return handler(request);
}

void LoopbackHttpServer::_serve(int fd, int connection) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        delay = new_connection_delay_;
    }
    ConnectionReader reader(fd);
    // The delay comes before the first read and only once per connection.
    bool keep_going = delay.count() == 0 || _wait_or_stop(delay);
    while (keep_going && !stopping_) {
        RecordedRequest request;
        request.connection = connection;
        if (!read_request(reader, request)) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer is chosen, so a client that has its answer can rely on
            // the request being in requests().
            requests_.push_back(request);
        }
        changed_.notify_all();
        const ScriptedAnswer answer = _answer_for(request);
        if (answer.never_answer) {
            // The hour is only an upper bound; stop() ends the wait early.
            _wait_or_stop(std::chrono::hours(1));
            break;
        }
        if (answer.delay.count() > 0 && !_wait_or_stop(answer.delay)) {
            break;
        }
        if (answer.raw) {
            send_all(fd, *answer.raw);
            // Raw bytes may be cut short, so closing the connection is what tells the client that
            // nothing more will come.
            break;
        }
        const bool head_only = request.method == "HEAD";
        if (answer.piece_bytes > 0 && !head_only) {
            if (!_send_in_pieces(fd, answer)) {
                break;
            }
        } else if (!send_all(fd, render(answer, head_only))) {
            break;
        }
        keep_going =
            !answer.close_connection && lower(request.header("Connection").value_or("")) != "close";
    }
    std::lock_guard lock(mutex_);
    // Removed from the list and closed under one lock, so stop() cannot shut down an fd number
    // that the kernel has since given to another socket.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
}

// Binds to port 0 to have the kernel pick a free port, then closes the socket without ever
// listening. Nothing reserves the port afterwards, so use it soon.
int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

StalledListener::StalledListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A backlog of 0 holds one finished connection; the filler takes that place for good.
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 0) != 0) {
        throw std::runtime_error("StalledListener: cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // address now holds the chosen port and serves again below as the filler's target.
    port_ = ntohs(address.sin_port);
    // The kernel completes this connection without any accept(), so it sits in the queue. The fd
    // is a member because the place must stay taken until the destructor.
    filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_fd_ < 0 ||
        ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("StalledListener: cannot fill the accept queue");
    }
}

StalledListener::~StalledListener() {
    ::close(filler_fd_);
    ::close(listen_fd_);
}

}  // namespace mirelo::testing
