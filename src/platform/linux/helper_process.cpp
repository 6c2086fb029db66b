/*
 * Starts a program with its three standard streams on memory files, polls until it ends or the
 * time limit passes, and then reads back what it wrote. The input is written in full before the
 * start, so the parent never has to feed and drain the helper at once. The result is filled in
 * stages: `started` after a successful spawn, then the time-out or exit code, and the two texts
 * last.
 */
#include "platform/linux/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace mirelo::platform {

namespace {

using namespace std::chrono_literals;

// Owns one descriptor and closes it on every return path; -1 stands for none. Copying is off
// because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        // The helper's writes moved the file offset it shares with this descriptor to the end, so
        // a plain read would find nothing. pread takes its own position and leaves the shared one
        // alone, also for a child still running.
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The helper inherits this same offset as its standard input, and without the rewind it would
    // start at the end and see no input.
    return lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace

HelperResult run_helper(const std::vector<std::string>& argv, const std::string& input,
                        std::chrono::milliseconds limit) {
    HelperResult result;
    Fd in(memfd_create("mirelo-helper-in", MFD_CLOEXEC));
    Fd out(memfd_create("mirelo-helper-out", MFD_CLOEXEC));
    Fd err(memfd_create("mirelo-helper-err", MFD_CLOEXEC));
    if (in.fd < 0 || out.fd < 0 || err.fd < 0 || !write_all(in.fd, input)) {
        result.output = std::string("memory file: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 makes copies without the close-on-exec flag, so the helper keeps just the streams 0 to
    // 2 while the originals close when it starts.
    posix_spawn_file_actions_adddup2(&actions, in.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd, STDERR_FILENO);
    // Its own process group, so a time-out ends the helper and anything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t no_signals;
    // A signal mask is inherited across exec, so signals blocked in the calling thread would stay
    // blocked in the helper.
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);

    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers borrow from `argv`, which outlives the call. The list must name at least
        // the program, as args[0] is what gets looked up on PATH.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself and does not report it through errno.
    if (spawned != 0) {
        result.output = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            // There is no status to be had, so exit_code keeps its -1.
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            // The negative number addresses the whole process group, whose id equals the helper's
            // pid; the wait after it collects the killed helper so that no zombie stays.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (!result.timed_out && status != -1) {
        // An exit with 3 gives 3; a death by signal follows the shell's custom, so SIGSEGV (11)
        // gives 139.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read after a time-out too, so partial output is kept.
    result.output = read_all(out.fd);
    result.errors = read_all(err.fd);
    return result;
}

// Tries each PATH entry in turn with access(), starting nothing; an unset PATH falls back to two
// usual directories, and empty entries are skipped.
bool helper_available(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) {
            continue;
        }
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace mirelo::platform
