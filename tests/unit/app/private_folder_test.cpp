// The settings folder and everything in it become their owner's alone at start-up, with a line
// in the log for what changed; what is owner-only already, and links, are left alone.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/private_folder.h"
#include "support/log_capture.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Builds a real folder tree with chosen permission bits, runs restrict_folder_to_owner on it, then
// compares the bits on disk, the returned counts and the captured log. Each test gets a fresh
// root_ with the settings folder dir_ inside it, so a test can also place files beside that folder
// to show they are not touched. The log capture is created after the tree is built and before the
// call under test.
class PrivateFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's own name is part of the path, so tests of this fixture do not share a folder.
        root_ = fs::path(::testing::TempDir()) /
                ("mirelo_private_folder_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, since TearDown would not have run
        // then.
        fs::remove_all(root_);
        dir_ = root_ / ".velquin";
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void make(const fs::path& path, unsigned mode, bool folder = false) const {
        if (folder) {
            fs::create_directories(path);
        } else {
            std::ofstream(path) << "content";
        }
        // The mode is set explicitly because the umask affects the bits of a newly created file.
        // It comes after the write, so that even a read-only entry can be given content. A failed
        // assertion here leaves only this helper, not the calling test.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        // lstat reports on a link itself, where stat would report on its target. The mask below
        // drops the file type and keeps the permission and special bits.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    fs::path root_;
    fs::path dir_;
};

TEST_F(PrivateFolderTest, WhatOthersCouldReadBecomesTheOwnersAloneAndEachChangeIsLogged) {
    struct Entry {
        const char* name;
        unsigned mode;
        bool folder;
        unsigned expected;
    };
    // The recordings folder must come before the file inside it, because make does not create
    // parent folders for a file. The expected mode is the old one without the group and other
    // bits: 0604 becomes 0600 and 0444 becomes 0400.
    const Entry entries[] = {
        {"settings.json", 0644, false, 0600},
        {"history.jsonl", 0664, false, 0600},
        {"velquin.log", 0666, false, 0600},
        {"settings.json.broken-20260101-120000", 0644, false, 0600},
        {"recordings", 0755, true, 0700},
        {"recordings/20260101-120000-1.wav", 0604, false, 0600},
        // The owner's own bits stay: a read-only file stays read-only.
        {"velquin.log.1", 0444, false, 0400},
        // Already the owner's alone: untouched and not logged.
        {"velquin.log.2", 0600, false, 0600},
    };
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (const Entry& entry : entries) {
        make(dir_ / entry.name, entry.mode, entry.folder);
    }
    const fs::path outside = root_ / "outside.txt";
    make(outside, 0644);
    fs::create_symlink(outside, dir_ / "link-to-outside");

    LogCapture log("Mirelo");
    const FolderRestriction result = restrict_folder_to_owner(dir_);

    EXPECT_EQ(mode_of(dir_), 0700u);
    EXPECT_TRUE(log.has("Restricted " + dir_.string() + " to its owner (mode 0700, was 0755)"));
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(mode_of(dir_ / entry.name), entry.expected);
        // The trailing space ends the path, so a line about velquin.log.1 cannot pass for one
        // about velquin.log.
        const bool logged = log.has_prefix("Restricted " + (dir_ / entry.name).string() + " ");
        EXPECT_EQ(logged, entry.mode != entry.expected);
    }
    // A link is not followed: what it points at is not the folder's.
    EXPECT_EQ(mode_of(outside), 0644u);
    // Seven of the eight entries change, velquin.log.2 being private already, and the settings
    // folder itself is the eighth change.
    EXPECT_EQ(result.changed, 8);
    EXPECT_EQ(result.failed, 0);
    for (const LogLine& line : log.records()) {
        EXPECT_EQ(line.level, spdlog::level::warn) << line.message;
    }

    // A second run finds nothing left to do, so it must neither count nor log anything.
    log.clear();
    EXPECT_EQ(restrict_folder_to_owner(dir_).changed, 0);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PrivateFolderTest, BeyondTheFirstFewChangesOneLineCountsTheRest) {
    // Both folders start out private, so the 250 recordings are the only changes and the count
    // below is exact.
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    fs::create_directories(dir_ / "recordings");
    ASSERT_EQ(::chmod((dir_ / "recordings").c_str(), 0700), 0);
    constexpr int RECORDINGS = 250;
    for (int n = 0; n < RECORDINGS; ++n) {
        make(dir_ / "recordings" / (std::to_string(n) + ".wav"), 0644);
    }

    LogCapture log("Mirelo");
    const FolderRestriction result = restrict_folder_to_owner(dir_);

    EXPECT_EQ(result.changed, RECORDINGS);
    // The first LISTED_PERMISSION_CHANGES changes get a line each and one summary line covers the
    // others. This needs RECORDINGS to stay above that limit.
    ASSERT_EQ(log.records().size(), static_cast<std::size_t>(LISTED_PERMISSION_CHANGES) + 1);
    EXPECT_EQ(log.messages().back(), std::to_string(RECORDINGS - LISTED_PERMISSION_CHANGES) +
                                         " more entries in " + dir_.string() +
                                         " were open to other users: " +
                                         std::to_string(RECORDINGS - LISTED_PERMISSION_CHANGES) +
                                         " restricted to their owner, 0 could not be");
    // The limit applies to the log only: recordings without a line of their own are restricted
    // too.
    for (int n = 0; n < RECORDINGS; ++n) {
        EXPECT_EQ(mode_of(dir_ / "recordings" / (std::to_string(n) + ".wav")), 0600u);
    }
}

TEST_F(PrivateFolderTest, AMissingFolderIsNoFailure) {
    LogCapture log("Mirelo");
    const FolderRestriction result = restrict_folder_to_owner(root_ / "missing");
    EXPECT_EQ(result.changed + result.failed, 0);
    EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace mirelo::testing
