/*
 * Forks and executes a program with its standard output and error sent to a file, then follows it
 * by polling. The constructor launches the child, and running() is the one place that reaps it;
 * wait_for_exit() and the destructor both go through running() and share the status it keeps. The
 * output is read back from the file by path, so it can be looked at while the child still runs.
 */
#pragma once
// Starts a program with a chosen environment (and, when run as root, a chosen user), its output
// in a file, and waits for it with a limit.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mirelo::testing {

class ChildProcess {
  public:
    // `env` replaces the whole environment; `uid` (when set) is taken before the exec; `arguments`
    // follow the program's name.
    ChildProcess(const std::string& program, const std::vector<std::string>& env,
                 const std::filesystem::path& output, std::optional<uid_t> uid = std::nullopt,
                 const std::vector<std::string>& arguments = {})
        : output_(output) {
        // execve takes arrays of non-const char pointers, so the const strings are copied and the
        // pointers are taken from the copies.
        std::vector<std::string> env_copy = env;
        std::vector<std::string> argument_copy = arguments;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Opened before the user changes, so the file is created with the parent's rights even
            // if the new user could not write there.
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (uid) {
                // The group goes first: once setuid has given up root, setgid would be refused.
                // The same number serves as user and group id.
                if (::setgid(*uid) != 0 || ::setuid(*uid) != 0) {
                    ::_exit(126);
                }
            }
            std::vector<char*> envp;
            for (auto& entry : env_copy) {
                envp.push_back(entry.data());
            }
            envp.push_back(nullptr);
            std::string path = program;
            // The path is also argv[0]. execve does not search PATH, so the program must be given
            // as a path.
            std::vector<char*> argv = {path.data()};
            for (auto& argument : argument_copy) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            ::execve(path.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        // A child still running is killed and then reaped, so that no zombie is left behind.
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait_for_exit(std::chrono::seconds(10));
        }
    }
    // A copy would kill and reap the same pid a second time.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() {
        if (status_) {
            return false;
        }
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. It hands out the exit status only
        // once, which is why the status is stored and later calls answer from it.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }
    // The exit status, or -1 (still running after the limit) or 128 + signal.
    int wait_for_exit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFEXITED(*status_)) {
            return WEXITSTATUS(*status_);
        }
        // A child ended by SIGKILL (9) gives 137, as in a shell.
        return 128 + WTERMSIG(*status_);
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    std::string output() const { return read_text(output_); }

    // A file that cannot be opened reads as an empty string, so wait_for_text can start before the
    // file exists.
    static std::string read_text(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Polls `file` until it contains `text`.
    static bool wait_for_text(const std::filesystem::path& file, const std::string& text,
                              std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (read_text(file).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    // Empty until the child has been reaped.
    std::optional<int> status_;
};

}  // namespace mirelo::testing
