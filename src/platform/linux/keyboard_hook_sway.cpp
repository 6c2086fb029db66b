#include "platform/linux/keyboard_hook_sway.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/sway_ipc.h"

namespace mirelo::platform::sway {

std::optional<TriggerEdge> edge_of_binding_event(const std::string& payload) {
    // With exceptions turned off, bad JSON parses to a discarded value, which fails the
    // is_object() test below like any other unusable payload.
    const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object() || !event.contains("binding") || !event["binding"].is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& binding = event["binding"];
    if (!binding.contains("command") || !binding["command"].is_string()) {
        return std::nullopt;
    }
    // Splitting on whitespace makes extra blanks harmless: "nop  mirelo-ptt-down" still gives two
    // words and yields down, while "nop mirelo-toggle x" gives three and is ignored.
    std::istringstream words(binding["command"].get<std::string>());
    std::vector<std::string> parts;
    for (std::string word; words >> word;) {
        parts.push_back(word);
    }
    if (parts.size() != 2 || parts[0] != "nop") {
        return std::nullopt;
    }
    if (parts[1] == PTT_DOWN_COMMAND) {
        return TriggerEdge::down;
    }
    if (parts[1] == PTT_UP_COMMAND) {
        return TriggerEdge::up;
    }
    if (parts[1] == TOGGLE_COMMAND) {
        return TriggerEdge::toggle;
    }
    return std::nullopt;
}

// Owned jointly by the source and the listener thread; the pipe ends close when the last owner
// lets go, so a start() that fails halfway cleans up by returning.
struct SwayBindingSource::Shared {
    IpcConnection connection;
    int wake_read = -1;
    int wake_write = -1;
    std::atomic<bool> stop_requested{false};

    ~Shared() {
        if (wake_read >= 0) {
            close(wake_read);
        }
        if (wake_write >= 0) {
            close(wake_write);
        }
    }
};

SwayBindingSource::SwayBindingSource(std::string socket_path)
    : socket_path_(std::move(socket_path)) {}

std::string SwayBindingSource::socket() const {
    return socket_path_.empty() ? socket_path().value_or("") : socket_path_;
}

SwayBindingSource::~SwayBindingSource() {
    stop();
}

std::string SwayBindingSource::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

bool SwayBindingSource::start(Sink sink) {
    stop();
    std::string path = socket_path_;
    if (path.empty()) {
        path = socket_path().value_or("");
    }
    auto set_error = [this](std::string reason) {
        std::lock_guard lock(error_mutex_);
        last_error_ = std::move(reason);
        return false;
    };
    if (path.empty()) {
        return set_error("SWAYSOCK is not set");
    }
    auto shared = std::make_shared<Shared>();
    try {
        shared->connection.open(path);
        const nlohmann::json reply = nlohmann::json::parse(
            shared->connection.request(SUBSCRIBE, R"(["binding"])"), nullptr, false);
        // is_object() must come first, because value() throws on a discarded or non-object reply.
        if (!reply.is_object() || !reply.value("success", false)) {
            return set_error("the compositor refused the subscription to binding events");
        }
    } catch (const std::exception& e) {
        return set_error(e.what());
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return set_error(std::string("cannot create the wake-up pipe: ") + std::strerror(errno));
    }
    shared->wake_read = pipe_fds[0];
    shared->wake_write = pipe_fds[1];
    shared_ = shared;
    // Set before the thread exists: set afterwards, it could overwrite the false of a listener
    // that ended at once.
    alive_ = true;
    thread_ = std::thread([this, shared, sink = std::move(sink)] {
        try {
            while (!shared->stop_requested) {
                pollfd fds[2] = {{shared->connection.fd(), POLLIN, 0},
                                 {shared->wake_read, POLLIN, 0}};
                // No timeout, so stop_requested alone would go unnoticed until the next event; the
                // pipe is what ends the wait.
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
                }
                if ((fds[1].revents & POLLIN) != 0) {
                    break;
                }
                const std::optional<Message> message = shared->connection.read(0);
                if (message && message->type == EVENT_BINDING) {
                    if (const auto edge = edge_of_binding_event(message->payload)) {
                        // An exception derived from std::exception that leaves the sink ends the
                        // listener too, and its text becomes last_error().
                        sink(*edge);
                    }
                }
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(error_mutex_);
            last_error_ = e.what();
        }
        // Cleared after the error is stored, so whoever sees a dead listener can already read the
        // reason.
        alive_ = false;
    });
    return true;
}

void SwayBindingSource::stop() {
    if (shared_) {
        // The flag goes up before the byte is written, so a thread woken by either descriptor
        // finds the request.
        shared_->stop_requested = true;
        const char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(shared_->wake_write, &byte, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    shared_.reset();
    alive_ = false;
}

}  // namespace mirelo::platform::sway
