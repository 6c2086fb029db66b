#include "support/http/throttling_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace mirelo::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Small enough that the client's bytes queue on its side of the link.
constexpr int PROXY_RECEIVE_BUFFER = 4096;
// The segment size of an Ethernet path. Loopback's 64 KiB segments would let the client's socket
// take a megabyte at once (its send buffer grows with the segment size), all of it counted as
// sent by the client while the link has carried none of it.
constexpr int LINK_SEGMENT_BYTES = 1460;
// How often the pumps look at the stop flag while nothing comes.
constexpr int POLL_MS = 50;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Waits until `fd` has something to read; false when the time ran out.
bool readable(int fd) {
    pollfd one{fd, POLLIN, 0};
    return ::poll(&one, 1, POLL_MS) > 0;
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

ThrottlingProxy::ThrottlingProxy(int target_port, double bytes_per_second)
    : target_port_(target_port), bytes_per_second_(bytes_per_second) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    const int buffer = PROXY_RECEIVE_BUFFER;
    // Set before listening, so the accepted sockets inherit it and the window stays small.
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(listen_fd_, IPPROTO_TCP, TCP_MAXSEG, &LINK_SEGMENT_BYTES,
                 sizeof LINK_SEGMENT_BYTES);
    sockaddr_in address = loopback(0);
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("ThrottlingProxy: cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accept_thread_ = std::thread([this] { _accept_loop(); });
}

ThrottlingProxy::~ThrottlingProxy() {
    stop();
}

void ThrottlingProxy::stall_after(std::size_t bytes) {
    stall_at_ = bytes;
}

void ThrottlingProxy::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    if (accept_thread_.joinable()) {
        accept_thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
    for (const int fd : open_fds_) {
        ::close(fd);
    }
    ::close(listen_fd_);
}

void ThrottlingProxy::_accept_loop() {
    while (!stopping_) {
        if (!readable(listen_fd_)) {
            continue;
        }
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        open_fds_.push_back(client);
        threads_.emplace_back([this, client] { _relay(client); });
    }
}

void ThrottlingProxy::_relay(int client_fd) {
    const int server_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        std::lock_guard lock(mutex_);
        open_fds_.push_back(server_fd);
    }
    const sockaddr_in target = loopback(target_port_);
    if (::connect(server_fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::shutdown(client_fd, SHUT_RDWR);
        return;
    }
    std::thread down([this, server_fd, client_fd] { _pump_down(server_fd, client_fd); });
    _pump_up(client_fd, server_fd);
    down.join();
}

std::size_t ThrottlingProxy::_allowed(std::size_t wanted) const {
    const std::size_t passed = passed_.load();
    const std::size_t limit = stall_at_.load();
    return passed >= limit ? 0 : std::min(wanted, limit - passed);
}

void ThrottlingProxy::_pump_up(int from, int to) {
    // Pieces of a twentieth of a second, each sent when the link would have carried it.
    const auto piece = std::max<std::size_t>(1, static_cast<std::size_t>(bytes_per_second_ / 20));
    std::vector<char> buffer(piece);
    auto next_send = Clock::now();
    while (!stopping_) {
        const std::size_t allowed = _allowed(piece);
        if (allowed == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));  // stalled
            continue;
        }
        if (!readable(from)) {
            continue;
        }
        const ssize_t got = ::recv(from, buffer.data(), allowed, 0);
        if (got <= 0) {
            ::shutdown(to, SHUT_WR);  // the client is done sending
            return;
        }
        // A link that was idle has no credit saved up.
        next_send = std::max(next_send, Clock::now());
        std::this_thread::sleep_until(next_send);
        if (!send_all(to, buffer.data(), static_cast<std::size_t>(got))) {
            return;
        }
        passed_ += static_cast<std::size_t>(got);
        next_send += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(got) / bytes_per_second_));
    }
}

void ThrottlingProxy::_pump_down(int from, int to) {
    std::array<char, 16384> buffer{};
    while (!stopping_) {
        if (!readable(from)) {
            continue;
        }
        const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
        if (got <= 0 || !send_all(to, buffer.data(), static_cast<std::size_t>(got))) {
            ::shutdown(to, SHUT_WR);
            return;
        }
    }
}

}  // namespace mirelo::testing
