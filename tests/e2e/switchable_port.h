#pragma once
// A loopback port that can be switched off and on again while its number stays the same: when on
// it forwards every connection to a backend port, when off it refuses connections and has closed
// the ones it had. It stands for a speech service that goes away and comes back at one address.

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace mirelo::testing {

class SwitchablePort {
  public:
    explicit SwitchablePort(int backend_port);
    ~SwitchablePort();
    SwitchablePort(const SwitchablePort&) = delete;
    SwitchablePort& operator=(const SwitchablePort&) = delete;

    int port() const { return port_; }
    // Listens again on the same port (throws when it cannot).
    void switch_on();
    // Stops listening and closes every forwarded connection.
    void switch_off();

  private:
    void _listen();
    void _accept_loop(int listen_fd);
    void _pump(int client_fd);

    int backend_port_;
    int port_ = 0;
    std::mutex mutex_;
    int listen_fd_ = -1;
    std::vector<int> open_fds_;
    std::thread accept_thread_;
    std::list<std::thread> pumps_;
};

}  // namespace mirelo::testing
