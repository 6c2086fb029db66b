#pragma once
// ThrottlingProxy: a TCP relay on 127.0.0.1 in front of another loopback port that passes the
// client's bytes on at a set rate, as a slow uplink does; the answers come back at full speed.
// It can also stop passing anything on after a number of bytes, as a link that stalls.
//
//   LoopbackHttpServer server;
//   ThrottlingProxy link(server.port(), 64'000 / 8);  // 64 kbit/s towards the server
//   link.url("/v1")                                   // "http://127.0.0.1:<proxy port>/v1"
//   link.stall_after(100'000);                        // nothing more after 100 kB
//   link.bytes_passed()                               // client bytes passed on so far
//
// The proxy's sockets take a small receive buffer, so the client's bytes wait in the client's
// own socket, not in a buffer of the proxy: what the client counts as sent is, within a few
// kilobytes, what the link carried.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::testing {

class ThrottlingProxy {
  public:
    ThrottlingProxy(int target_port, double bytes_per_second);
    ~ThrottlingProxy();
    ThrottlingProxy(const ThrottlingProxy&) = delete;
    ThrottlingProxy& operator=(const ThrottlingProxy&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base_url() + path; }

    // From now on, no client byte past the first `bytes` of all connections is passed on.
    void stall_after(std::size_t bytes);
    std::size_t bytes_passed() const { return passed_.load(); }

    // Closes every connection and joins the threads; also done by the destructor.
    void stop();

  private:
    void _accept_loop();
    void _relay(int client_fd);
    void _pump_up(int from, int to);
    void _pump_down(int from, int to);
    std::size_t _allowed(std::size_t wanted) const;

    int listen_fd_ = -1;
    int port_ = 0;
    int target_port_;
    double bytes_per_second_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> passed_{0};
    std::atomic<std::size_t> stall_at_{static_cast<std::size_t>(-1)};

    std::mutex mutex_;
    std::vector<int> open_fds_;
    std::list<std::thread> threads_;
    std::thread accept_thread_;
};

}  // namespace mirelo::testing
