/*
 * Finds sway's socket through the environment, opens a stream connection to it and exchanges
 * framed messages, each a fixed header followed by a payload. A connection has to be opened before
 * it can send or read, and its destructor closes it. A request is one send followed by as many
 * reads as it takes to meet the matching reply; running a command wraps that whole path in a
 * short-lived connection. Socket and framing failures surface as std::runtime_error with a common
 * prefix, whereas a plain read that times out just returns nothing.
 */
#include "platform/linux/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace mirelo::platform::sway {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The magic has no terminating NUL, so this is 6 + 4 (length) + 4 (type) = 14 bytes.
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
// A reply larger than this is not sway talking (a tree of a busy desktop is well below it).
constexpr std::uint32_t kMaxPayload = 64u * 1024u * 1024u;

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("sway IPC: " + what);
}

}  // namespace

std::optional<std::string> socket_path() {
    const char* path = std::getenv("SWAYSOCK");
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    return std::string(path);
}

IpcConnection::~IpcConnection() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void IpcConnection::open(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL needs room too: with Linux's 108-byte sun_path, 107 characters is the
    // longest path accepted.
    if (path.size() >= sizeof address.sun_path) {
        throw failure("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw failure(std::string("socket: ") + std::strerror(errno));
    }
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, so it is saved first. Resetting fd_ keeps the destructor
        // from closing the same descriptor number again.
        const int error = errno;
        close(fd_);
        fd_ = -1;
        throw failure("cannot connect to " + path + ": " + std::strerror(error));
    }
}

void IpcConnection::send(std::uint32_t type, const std::string& payload) {
    std::string message(kMagic, sizeof kMagic);
    // The length counts the payload alone, not the header: a 4-byte payload goes out as an 18-byte
    // message.
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    std::size_t sent = 0;
    while (sent < message.size()) {
        // The socket may take only part of the message, so each round continues after the bytes
        // already sent. MSG_NOSIGNAL makes a closed peer an EPIPE error here; the default SIGPIPE
        // would end the process.
        const ssize_t n = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw failure(std::string("send: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

void IpcConnection::read_exactly(char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd_, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of stream is not an error to recv() and sets no errno, hence its own message.
        if (n == 0) {
            throw failure("the compositor closed the connection");
        }
        if (n < 0) {
            throw failure(std::string("recv: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
}

std::optional<Message> IpcConnection::read(int timeout_ms) {
    pollfd fds{fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&fds, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        throw failure(std::string("poll: ") + std::strerror(errno));
    }
    // No byte has been consumed at this point, so a later read still starts at a message boundary.
    if (ready == 0) {
        return std::nullopt;
    }
    char header[kHeaderSize];
    read_exactly(header, sizeof header);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        throw failure("not an i3-ipc message");
    }
    std::uint32_t length = 0;
    Message message;
    std::memcpy(&length, header + sizeof kMagic, 4);
    std::memcpy(&message.type, header + sizeof kMagic + 4, 4);
    // Checked before the resize, because a corrupt 32-bit length could otherwise ask for almost 4
    // GiB.
    if (length > kMaxPayload) {
        throw failure("message of " + std::to_string(length) + " bytes");
    }
    message.payload.resize(length);
    read_exactly(message.payload.data(), length);
    return message;
}

std::string IpcConnection::request(std::uint32_t type, const std::string& payload, int timeout_ms) {
    send(type, payload);
    for (;;) {
        std::optional<Message> reply = read(timeout_ms);
        if (!reply) {
            throw failure("no reply within " + std::to_string(timeout_ms) + " ms");
        }
        // Event types have the top bit set, as EVENT_BINDING does, so they cannot equal a request
        // type such as RUN_COMMAND. Each skipped message starts a fresh timeout for the next read.
        if (reply->type == type) {
            return reply->payload;
        }
    }
}

void run_command(const std::string& command) {
    const std::optional<std::string> path = socket_path();
    if (!path) {
        throw failure("SWAYSOCK is not set");
    }
    IpcConnection connection;
    connection.open(*path);
    // With exceptions turned off, invalid JSON yields a discarded value, which the array test
    // below rejects as well.
    const nlohmann::json reply =
        nlohmann::json::parse(connection.request(RUN_COMMAND, command), nullptr, false);
    if (!reply.is_array()) {
        throw failure("unreadable reply to \"" + command + "\"");
    }
    // One string can hold several commands, each with its own result; the first one without a true
    // "success" throws. An empty array passes.
    for (const auto& result : reply) {
        if (!result.is_object() || !result.value("success", false)) {
            const std::string error =
                result.is_object() ? result.value("error", std::string("refused")) : "refused";
            throw failure("\"" + command + "\": " + error);
        }
    }
}

}  // namespace mirelo::platform::sway
