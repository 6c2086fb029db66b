#pragma once
// LoopbackHttpServer: a small HTTP/1.1 server on 127.0.0.1 for tests of code that talks HTTP.
// It runs on threads of its own (one accepting, one per connection), records every request and
// answers from a script, so a test can check exactly what a client sent and how it coped with
// slow, failing or silent servers.
//
//   mirelo::testing::LoopbackHttpServer server;        // listens on a free port at once
//   server.base_url()                                  // "http://127.0.0.1:<port>"
//   server.url("/v1")                                  // "http://127.0.0.1:<port>/v1"
//   server.enqueue({.status = 500, .body = "busy"});   // next request gets this answer...
//   server.enqueue({.status = 200, .body = "ok\n"});   // ...the one after it this one
//   server.set_default_answer({...});                  // when the queue is empty (200, "")
//   server.set_handler(fn);                            // or decide per request (queue first)
//   server.set_new_connection_delay(100ms);            // wait before reading a new connection
//   LoopbackHttpServer again(port);                    // listens on a given port instead
//   server.wait_for_requests(3, 5s);                   // true once 3 requests were recorded
//   server.requests()                                  // copies of the RecordedRequests
//   server.accepted_connections()                      // TCP connections accepted so far
//   server.stop();                                     // also done by the destructor
//
// An answer may wait before it is sent (`delay`), never be sent (`never_answer`: the connection
// is held open, unanswered, until the server stops) or close the connection after it is sent
// (`close_connection`), or be bytes sent as they are (`raw`: a truncated or broken answer),
// after which the connection is closed; a body may be sent slowly, in pieces (`piece_bytes`,
// `piece_delay`). Connections are kept alive otherwise (HTTP/1.1). HEAD
// gets the headers only. Request bodies may come with Content-Length or chunked;
// multipart/form-data bodies are split into `parts`.
//
// unused_loopback_port() gives a port on which nothing listens (for refused connections);
// StalledListener a port whose connections never open (as with a host that drops packets).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirelo::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string body;
};

struct RecordedRequest {
    std::string method;
    std::string path;  // as sent, query included
    HeaderList headers;
    std::string body;
    std::vector<RecordedPart> parts;  // for multipart/form-data bodies
    int connection = 0;               // 1-based number of the connection it came on

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(const std::string& name) const;
    // The first form part of that name, or null.
    const RecordedPart* part(const std::string& name) const;
};

struct ScriptedAnswer {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // before the answer is sent
    bool never_answer = false;
    bool close_connection = false;
    std::optional<std::string> raw;  // sent instead of a rendered answer, then closed
    // The body in pieces of this many bytes, `piece_delay` apart (0: all at once).
    std::size_t piece_bytes = 0;
    std::chrono::milliseconds piece_delay{0};
};

class LoopbackHttpServer {
  public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

    LoopbackHttpServer();
    explicit LoopbackHttpServer(int port);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;
    std::string url(const std::string& path) const { return base_url() + path; }

    void enqueue(ScriptedAnswer answer);
    void set_default_answer(ScriptedAnswer answer);
    void set_handler(Handler handler);
    void set_new_connection_delay(std::chrono::milliseconds delay);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    int accepted_connections() const { return accepted_.load(); }
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Closes the listening socket and every connection, and joins the threads.
    void stop();

  private:
    void _accept_loop();
    void _serve(int fd, int connection);
    ScriptedAnswer _answer_for(const RecordedRequest& request);
    bool _wait_or_stop(std::chrono::milliseconds delay);
    bool _send_in_pieces(int fd, const ScriptedAnswer& answer);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedAnswer> queue_;
    ScriptedAnswer default_answer_;
    Handler handler_;
    std::chrono::milliseconds new_connection_delay_{0};
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_fds_;
    std::list<std::thread> connection_threads_;
    std::thread accept_thread_;
};

int unused_loopback_port();

// A loopback port that takes no connection: its accept queue is kept full and nothing accepts,
// so the kernel drops further connection attempts and a client waits in connect().
class StalledListener {
  public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int listen_fd_ = -1;
    int filler_fd_ = -1;
    int port_ = 0;
};

}  // namespace mirelo::testing
