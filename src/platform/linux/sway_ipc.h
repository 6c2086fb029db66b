#pragma once
// A client of sway's IPC socket ($SWAYSOCK; i3's protocol: "i3-ipc", a 32-bit length and type in
// host byte order, then a JSON payload). Each object is one connection, used by one thread.

#include <cstdint>
#include <optional>
#include <string>

namespace mirelo::platform::sway {

enum MessageType : std::uint32_t {
    RUN_COMMAND = 0,
    SUBSCRIBE = 2,
    GET_TREE = 4,
    EVENT_BINDING = 0x80000005u,
};

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};

// $SWAYSOCK, when set and not empty.
std::optional<std::string> socket_path();

class IpcConnection {
  public:
    IpcConnection() = default;
    ~IpcConnection();
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;

    // Connects to `path`; throws std::runtime_error with the reason.
    void open(const std::string& path);
    void send(std::uint32_t type, const std::string& payload);
    // The next message; nothing when `timeout_ms` (-1: no limit) passes first. Throws when the
    // connection ends or breaks.
    std::optional<Message> read(int timeout_ms);
    // Sends a request and returns the payload of its reply (events on the way are skipped).
    std::string request(std::uint32_t type, const std::string& payload, int timeout_ms = 2000);
    int fd() const { return fd_; }

  private:
    void read_exactly(char* into, std::size_t size);
    int fd_ = -1;
};

// Runs one sway command over a fresh connection; throws when sway refuses it or cannot be reached.
void run_command(const std::string& command);

}  // namespace mirelo::platform::sway
