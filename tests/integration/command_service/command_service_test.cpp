// The command service and `mirelo --toggle`'s call, on a private session bus: the caller hears
// what the program did with its command, and when it gives up the program may no longer act on
// it (a resumed or busy program would otherwise carry out a command reported as failed).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/remote_command.h"
#include "support/child_process.h"

namespace mirelo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// dbus-daemon on a socket of its own; this process's session bus from then on.
class PrivateBus {
  public:
    PrivateBus() {
        dir_ = fs::temp_directory_path() / ("mirelo_command_bus_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const fs::path socket = dir_ / "bus";
        const std::string address = "unix:path=" + socket.string();
        unsetenv("DISPLAY");  // no autolaunch, no prompt on the rig's display
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork",
                     ("--address=" + address).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    bool up() const { return fs::exists(dir_ / "bus"); }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
};

// The command service of this process, with the edges it hands on kept for the test.
class ServiceRig {
  public:
    ServiceRig() : source_(create_command_service_source()) {}
    bool start(std::function<void(AnsweredEdge&)> on_edge) {
        return source_->start_answering([](TriggerEdge) {},
                                        [this, on_edge](AnsweredEdge edge) {
                                            on_edge(edge);
                                            std::lock_guard lock(mutex_);
                                            edges_.push_back(std::move(edge));
                                        });
    }
    std::vector<AnsweredEdge> edges() {
        std::lock_guard lock(mutex_);
        return edges_;
    }
    std::string last_error() const { return source_->last_error(); }

  private:
    std::unique_ptr<TriggerSource> source_;
    std::mutex mutex_;
    std::vector<AnsweredEdge> edges_;
};

struct Heard {
    int status = -1;
    std::string output;
    std::chrono::steady_clock::duration waited{};
};

// Runs `mirelo <command>` as a desktop binding does, while this thread serves the bus (the
// service's object lives here).
Heard call_while_serving(const fs::path& dir, const std::string& command) {
    std::vector<std::string> env = {
        "HOME=" + dir.string(), "LANG=C.UTF-8",
        std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS")};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    const auto sent = std::chrono::steady_clock::now();
    testing::ChildProcess caller(MIRELO_PROGRAM, env, dir / "caller.out", std::nullopt, {command});
    while (caller.running() && std::chrono::steady_clock::now() - sent < 30s) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    Heard heard;
    heard.waited = std::chrono::steady_clock::now() - sent;
    heard.status = caller.wait_for_exit(1s);
    heard.output = caller.output();
    return heard;
}

TEST(CommandService, TheCallerHearsWhatBecameOfItsCommand) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "dbus-daemon is needed";
    EdgeOutcome next = EdgeOutcome::acted;
    ServiceRig service;
    ASSERT_TRUE(service.start([&next](AnsweredEdge& edge) { edge.answer(next); }))
        << service.last_error();
    struct Case {
        EdgeOutcome answer;
        int status;
        std::string output;
    };
    for (const Case& c : std::vector<Case>{
             {EdgeOutcome::acted, 0, ""},
             {EdgeOutcome::already_recording, 1, "Mirelo は既に録音中です。\n"},
             {EdgeOutcome::nothing_to_end, 1, "終了する録音がありません。\n"},
             {EdgeOutcome::previous_take_stopping, 1,
              "前の録音を終了している途中のため、録音を開始しませんでした。もう一度試してください。"
              "\n"},
             {EdgeOutcome::not_started, 1,
              "録音を開始できませんでした。理由は Mirelo のログにあります。\n"},
             {EdgeOutcome::too_late, 1,
              "Mirelo の応答が間に合わなかったため、このコマンドは実行されませんでした。\n"},
             {EdgeOutcome::stopped, 1,
              "Mirelo "
              "のホットキーは設定画面を開いている間は停止しています。設定画面を閉じると使えるように"
              "なります。\n"},  // the hotkey paused (settings window open)
         }) {
        next = c.answer;
        const Heard heard = call_while_serving(bus.dir(), "--toggle");
        EXPECT_EQ(heard.status, c.status) << heard.output;
        // The reason comes first; the bus library may add warnings of its own after it.
        if (c.output.empty()) {
            EXPECT_THAT(heard.output, ::testing::Not(::testing::HasSubstr("Mirelo")));
        } else {
            EXPECT_EQ(heard.output.rfind(c.output, 0), 0u) << heard.output;
        }
    }
    EXPECT_EQ(service.edges().size(), 7u);
}

// A program that does not answer (stopped, or busy with the commands before): when the caller
// gives up, the command it sent may no longer be carried out, however the caller's timer ran.
TEST(CommandService, WhenTheCallerGivesUpTheProgramMayNoLongerAct) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "dbus-daemon is needed";
    ServiceRig service;
    ASSERT_TRUE(service.start([](AnsweredEdge&) {})) << service.last_error();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Heard heard = call_while_serving(bus.dir(), "--toggle");
        EXPECT_EQ(heard.status, 1);
        EXPECT_EQ(heard.output.rfind("Mirelo に伝えられませんでした: ", 0), 0u) << heard.output;
        const std::vector<AnsweredEdge> edges = service.edges();
        ASSERT_EQ(edges.size(), static_cast<std::size_t>(attempt + 1));
        EXPECT_FALSE(edges.back().still_wanted())
            << "gave up after " << std::chrono::duration<double>(heard.waited).count() << " s";
        EXPECT_GE(heard.waited, 8s) << "the caller waits for the program";
        edges.back().answer(EdgeOutcome::acted);  // too late for anyone to hear
    }
}

TEST(CommandService, ACommandStillWantedHasTimeToAct) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "dbus-daemon is needed";
    ServiceRig service;
    std::optional<bool> wanted_on_arrival;
    ASSERT_TRUE(service.start([&wanted_on_arrival](AnsweredEdge& edge) {
        wanted_on_arrival = edge.still_wanted();
        edge.answer(EdgeOutcome::acted);
    })) << service.last_error();
    EXPECT_EQ(call_while_serving(bus.dir(), "--ptt-down").status, 0);
    EXPECT_EQ(wanted_on_arrival, true);
}

}  // namespace
}  // namespace mirelo::platform
