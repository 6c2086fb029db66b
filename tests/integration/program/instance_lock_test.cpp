// The flock guard between processes: held, left behind, and attacked with a symbolic link.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/instance_lock.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Exit status of a forked process that tries to take the lock: 0 taken, 1 refused.
int acquire_in_other_process(const std::string& path, bool keep_running_briefly = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto lock = platform::acquire_instance_lock_at(path);
        if (lock && keep_running_briefly) {
            ::usleep(1000);
        }
        ::_exit(lock ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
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

TEST_F(InstanceLockTest, PathIsPerUser) {
    EXPECT_EQ(platform::instance_lock_path(),
              "/tmp/mirelo-" + std::to_string(::getuid()) + ".lock");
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
    EXPECT_EQ(acquire_in_other_process(path_), 0);
    EXPECT_TRUE(lock->reacquire());
    EXPECT_EQ(acquire_in_other_process(path_), 1);
}

TEST_F(InstanceLockTest, ALockFileLeftByAnEndedProcessDoesNotBlock) {
    ASSERT_EQ(acquire_in_other_process(path_, true), 0);
    ASSERT_TRUE(fs::exists(path_));
    { std::ofstream(path_) << "999999 and more text from an older run"; }
    auto lock = platform::acquire_instance_lock_at(path_);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(read_text(path_), std::to_string(::getpid()));
}

TEST_F(InstanceLockTest, APlantedSymbolicLinkIsNotFollowed) {
    const fs::path victim = dir_ / "victim.txt";
    { std::ofstream(victim) << "precious"; }
    fs::create_symlink(victim, path_);
    EXPECT_EQ(platform::acquire_instance_lock_at(path_), nullptr);
    EXPECT_EQ(read_text(victim), "precious");

    const fs::path missing = dir_ / "would-be-created";
    fs::remove(path_);
    fs::create_symlink(missing, path_);
    EXPECT_EQ(platform::acquire_instance_lock_at(path_), nullptr);
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace mirelo::testing
