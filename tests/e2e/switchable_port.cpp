/*
 * Forwards loopback TCP connections with blocking threads: one accepts clients, and each client
 * gets a pump thread that copies bytes both ways between it and the backend. mutex_ guards the
 * list of open descriptors, through which switch_off reaches sockets that pumps are waiting on. It
 * only shuts those down; each pump then wakes and closes its own pair.
 */
#include "e2e/switchable_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace mirelo::testing {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

SwitchablePort::SwitchablePort(int backend_port) : backend_port_(backend_port) {
    switch_on();
}

SwitchablePort::~SwitchablePort() {
    switch_off();
    // The accept thread has ended by now, so pumps_ no longer grows. The joins run without mutex_,
    // which each pump needs for its last step.
    for (std::thread& pump : pumps_) {
        pump.join();
    }
}

void SwitchablePort::switch_on() {
    std::lock_guard lock(mutex_);
    if (listen_fd_ >= 0) {
        return;
    }
    _listen();
    accept_thread_ = std::thread([this, fd = listen_fd_] { _accept_loop(fd); });
}

void SwitchablePort::_listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback(port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on port " + std::to_string(port_));
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // On the first call port_ is 0 and the kernel picks a free port; storing it here makes later
    // calls bind the same number.
    port_ = ntohs(address.sin_port);
    listen_fd_ = fd;
}

void SwitchablePort::switch_off() {
    std::thread accepting;
    {
        std::lock_guard lock(mutex_);
        if (listen_fd_ < 0) {
            return;
        }
        ::shutdown(listen_fd_, SHUT_RDWR);
        // Shut down, not closed: a closed number could be reused while a pump still polls it.
        for (int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        accepting = std::move(accept_thread_);
    }
    // Joined outside the lock, because the accept loop may be waiting for mutex_ to store a
    // client.
    accepting.join();
    std::lock_guard lock(mutex_);
    ::close(listen_fd_);
    listen_fd_ = -1;
}

void SwitchablePort::_accept_loop(int listen_fd) {
    while (true) {
        const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;  // switched off
        }
        std::lock_guard lock(mutex_);
        open_fds_.push_back(client);
        pumps_.emplace_back([this, client] { _pump(client); });
    }
}

void SwitchablePort::_pump(int client) {
    const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(backend_port_);
    if (::connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        {
            std::lock_guard lock(mutex_);
            open_fds_.push_back(backend);
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
        char buffer[16384];
        bool open = true;
        while (open && ::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2 && open; ++i) {
                // A hang-up or error counts as readable too, so that recv reports it and ends the
                // loop.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(got),
                                       MSG_NOSIGNAL) != got) {
                    open = false;
                }
            }
        }
    }
    // Erasing and closing under one lock keeps switch_off from shutting down a number that was
    // already reused. A failed connect also ends here, so the client sees its connection close.
    std::lock_guard lock(mutex_);
    for (int fd : {client, backend}) {
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        ::close(fd);
    }
}

}  // namespace mirelo::testing
