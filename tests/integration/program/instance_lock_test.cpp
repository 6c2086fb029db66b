// The flock guard between processes: where it lives, held, left behind, and attacked with a
// symbolic link or a planted file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/instance_lock.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// Exercises the instance lock on real files, with forked children standing in for a second copy of
// the program. An attempt has three outcomes that the tests keep apart: a lock object when it is
// taken, null when another process holds it, and a std::runtime_error when the file cannot be
// used. acquire_in_other_process() turns the first two into an exit status, and failure_of() turns
// the third into its text. The fixture gives each test an empty directory with a lock path inside
// it.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Exit status of a forked process that tries to take the lock: 0 taken, 1 refused.
int acquire_in_other_process(const std::string& path, bool keep_running_briefly = false) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it does not run the parent's remaining tests or static
    // destructors. The lock object is not destroyed either; the kernel drops the lock when the
    // process ends.
    if (pid == 0) {
        auto lock = platform::acquire_instance_lock_at(path);
        if (lock && keep_running_briefly) {
            ::usleep(1000);
        }
        ::_exit(lock ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for a child ended by a signal, so it matches neither expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test, so tests of this fixture do not share a lock file.
        // Removing it first clears what an interrupted run left behind.
        dir_ = fs::path(::testing::TempDir()) /
               ("mirelo_lock_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "mirelo.lock").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string path_;
};

TEST_F(InstanceLockTest, PathIsInTheRuntimeDirectoryElsePerUserInTmp) {
    struct Case {
        const char* name;
        const char* runtime_dir;  // null: unset
        std::string path;
    };
    const std::string in_tmp = "/tmp/mirelo-" + std::to_string(::getuid()) + ".lock";
    // Only an absolute path counts as a runtime directory: "run/user" and the empty text both lead
    // to the name in /tmp, which carries the user id to keep users apart.
    const Case cases[] = {
        {"the runtime directory holds it", "/run/user/1000", "/run/user/1000/mirelo.lock"},
        {"a trailing slash adds none", "/run/user/1000/", "/run/user/1000/mirelo.lock"},
        {"without a runtime directory it is per user in /tmp", nullptr, in_tmp},
        {"an empty runtime directory counts as none", "", in_tmp},
        {"a relative runtime directory is ignored", "run/user", in_tmp},
    };
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied now, since setenv and unsetenv may invalidate what getenv returned. Afterwards the
    // pointer only tells whether the variable was set.
    const std::string saved_value = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime_dir) {
            ::setenv("XDG_RUNTIME_DIR", c.runtime_dir, 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(platform::instance_lock_path(), c.path);
    }
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

TEST_F(InstanceLockTest, HeldLockRefusesAnotherProcessUntilReleased) {
    auto lock = platform::acquire_instance_lock_at(path_);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(read_text(path_), std::to_string(::getpid()));
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(acquire_in_other_process(path_), 1);
    // The refused copy did not touch the running instance's file.
    EXPECT_EQ(read_text(path_), std::to_string(::getpid()));

    // The restart's hand-over: released, another process may take it; taken back afterwards.
    lock->release();
    // The child has ended when waitpid returns, so its lock is gone and reacquire() finds the file
    // free.
    EXPECT_EQ(acquire_in_other_process(path_), 0);
    EXPECT_TRUE(lock->reacquire());
    // The new refusal shows that reacquire() really took the lock and did not merely report
    // success.
    EXPECT_EQ(acquire_in_other_process(path_), 1);
}

TEST_F(InstanceLockTest, ALockFileLeftByAnEndedProcessDoesNotBlock) {
    ASSERT_EQ(acquire_in_other_process(path_, true), 0);
    ASSERT_TRUE(fs::exists(path_));
    { std::ofstream(path_) << "999999 and more text from an older run"; }
    auto lock = platform::acquire_instance_lock_at(path_);
    ASSERT_NE(lock, nullptr);
    // The older text is longer than a process id, so an exact match shows that the file was
    // emptied before writing. The number left in it does not decide whether the lock is held.
    EXPECT_EQ(read_text(path_), std::to_string(::getpid()));
}

// The reason the attempt failed, or "" when it did not throw.
std::string failure_of(const std::string& path) {
    try {
        // A null lock also ends in "", so an empty result says only that nothing was thrown, not
        // that the lock was taken.
        auto lock = platform::acquire_instance_lock_at(path);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST_F(InstanceLockTest, APlantedSymbolicLinkIsNotFollowedAndIsAFailureNotARunningCopy) {
    const fs::path victim = dir_ / "victim.txt";
    { std::ofstream(victim) << "precious"; }
    fs::create_symlink(victim, path_);
    EXPECT_THAT(failure_of(path_),
                ::testing::StartsWith("cannot open the lock file " + path_ + ": "));
    EXPECT_EQ(read_text(victim), "precious");

    // This link dangles: an open that followed it and created files would make the target, so the
    // target's absence is the proof.
    const fs::path missing = dir_ / "would-be-created";
    // Removes the link, not its target; create_symlink fails on a name that exists.
    fs::remove(path_);
    fs::create_symlink(missing, path_);
    EXPECT_THAT(failure_of(path_), ::testing::HasSubstr("cannot open the lock file"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(InstanceLockTest, ALockFileThatCannotBeOpenedIsAFailureWithItsReason) {
    const std::string in_missing_dir = (dir_ / "no-such-dir" / "mirelo.lock").string();
    EXPECT_EQ(failure_of(in_missing_dir),
              "cannot open the lock file " + in_missing_dir + ": No such file or directory");
}

TEST_F(InstanceLockTest, ALockFileOfAnotherUserIsAFailureEvenWhenItCanBeOpened) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    { std::ofstream(path_) << "planted"; }
    // Open to everyone, so the refusal can only come from the ownership, not from the file's mode.
    fs::permissions(path_, fs::perms(0666));
    ASSERT_EQ(::chown(path_.c_str(), 40123, 40123), 0);
    EXPECT_EQ(failure_of(path_), "the lock file " + path_ + " belongs to another user (uid 40123)");
    // The text survives, so the owner is checked before the file is emptied or a process id
    // written.
    EXPECT_EQ(read_text(path_), "planted");
}

}  // namespace
}  // namespace mirelo::testing
