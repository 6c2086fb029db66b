// The log set-up: the level table, the line layout, the rotation of velquin.log, the bound on a
// message, the lines from before the log file, and the owner-only files.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/log_setup.h"
#include "app/rotating_log_file.h"
#include "base/logging_internal.h"
#include "support/fake_settings.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// The log destinations and the spdlog level belong to the whole process. The fixture saves both
// before a test and puts them back after it, so no test inherits the sinks or the level of
// another.
class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name in the path keeps tests apart. SetUp clears the folder but does not make
        // it: that is left to the set-up under test or to file_logger.
        dir_ = fs::path(::testing::TempDir()) /
               ("mirelo_logging_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        saved_sinks_ = shared_log_destinations()->sinks();
        saved_level_ = spdlog::get_level();
    }
    void TearDown() override {
        // The sinks go back before the folder is removed, so the shared destinations no longer
        // hold a log file inside it.
        shared_log_destinations()->set_sinks(saved_sinks_);
        spdlog::set_level(saved_level_);
        fs::remove_all(dir_);
    }

    // Keeps only the file destination, so bulk output does not flood the test's console.
    void drop_console() {
        // setup_logging installs the file first and the console second, so front() is the file.
        // The size check guards that assumption; being an ASSERT in a helper, it leaves the helper
        // and not the calling test.
        auto sinks = shared_log_destinations()->sinks();
        ASSERT_EQ(sinks.size(), 2u);
        shared_log_destinations()->set_sinks({sinks.front()});
    }

    static std::string text_of(const fs::path& file) {
        // Binary mode keeps the line ends as they are on disk. A missing file reads as empty text.
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failed stat the zeroed `info` gives mode 0.
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Masks off the file type and the special bits, leaving the nine permission bits.
        return info.st_mode & 0777;
    }

    // A file destination of its own (small limits), in the program's layout.
    std::shared_ptr<spdlog::logger> file_logger(std::uintmax_t limit) {
        fs::create_directories(dir_);
        auto file =
            std::make_shared<RotatingLogFile>(dir_ / "velquin.log", limit, LOG_FILE_BACKUPS, false);
        file->set_formatter(make_line_formatter());
        auto logger = std::make_shared<spdlog::logger>("Mirelo", file);
        // Flushing from the lowest level up puts each line on disk at once, so a test can read the
        // file while the logger is still alive.
        logger->flush_on(spdlog::level::trace);
        return logger;
    }

    static std::vector<std::string> lines_of(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        // getline drops the "\n", so text without a final newline still yields its last line, and
        // a missing file yields no lines.
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path dir_;
    std::vector<spdlog::sink_ptr> saved_sinks_;
    spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

// The names are matched exactly and in capitals: "debug" and "Warning" fall back to info like any
// unknown word, and so does a number.
TEST_F(LoggingTest, LevelComesFromLogLevelAndAnythingElseMeansInfo) {
    struct Case {
        Json value;  // null: the key is absent
        spdlog::level::level_enum expected;
    };
    const Case cases[] = {
        {nullptr, spdlog::level::info},
        {"DEBUG", spdlog::level::debug},
        {"INFO", spdlog::level::info},
        {"WARNING", spdlog::level::warn},
        {"WARN", spdlog::level::warn},
        {"ERROR", spdlog::level::err},
        {"CRITICAL", spdlog::level::critical},
        {"FATAL", spdlog::level::critical},
        {"NOTSET", spdlog::level::trace},
        {"debug", spdlog::level::info},
        {"Warning", spdlog::level::info},
        {"junk", spdlog::level::info},
        {10, spdlog::level::info},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        FakeSettings settings;
        // The null row stores nothing, which tests the absent key and not a key holding null.
        if (!c.value.is_null()) {
            settings.put("log_level", c.value);
        }
        ::testing::internal::CaptureStdout();
        Logger logger = setup_logging(settings, dir_);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(logger.name(), "Mirelo");
        EXPECT_EQ(spdlog::get_level(), c.expected);
        // Loggers made before and after the set-up follow the same level.
        EXPECT_EQ(Logger("audio_capture").enabled(spdlog::level::debug),
                  c.expected <= spdlog::level::debug);
        // spdlog's levels rise with severity, so a message passes when the set level is not above
        // its own: with ERROR set, err <= warn is false and warnings are off.
        EXPECT_EQ(logger.enabled(spdlog::level::warn), c.expected <= spdlog::level::warn);
    }
}

TEST_F(LoggingTest, LinesGoToTheFileThenTheConsoleInTheProgramsLayout) {
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    // The two loggers show that the name in a line is that of the logger used, while both write to
    // the same destinations.
    Logger("tray_app").warning("Tray %s: %d", "ready", 3);
    logger.log_with_failure(spdlog::level::err, std::runtime_error("boom \"x\""), "起動エラー: %s",
                            "boom");
    logger.debug("not shown at INFO");
    const std::string console = ::testing::internal::GetCapturedStdout();

    const std::vector<std::string> lines = lines_of(dir_ / "velquin.log");
    // Three calls, three lines, but not one each: the failure takes two lines and the debug
    // message none at INFO.
    ASSERT_EQ(lines.size(), 3u);
    const std::regex layout(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] )"
        R"([A-Za-z_]+: .*$)");
    // Only the start of a record has this layout; the failure line that follows a record carries
    // no time, level or name, so it is not matched against it.
    EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
    EXPECT_THAT(lines[0], ::testing::EndsWith(" [WARNING] tray_app: Tray ready: 3"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" [ERROR] Mirelo: 起動エラー: boom"));
    // The failure follows on the next line: its type and text.
    EXPECT_THAT(lines[2], ::testing::StartsWith("std::runtime_error: "));
    EXPECT_THAT(lines[2], ::testing::EndsWith(": boom \"x\""));

    std::ostringstream file_text;
    for (const auto& line : lines) {
        file_text << line << "\n";
    }
    // Giving each line its "\n" back rebuilds the file's text, so the console must have received
    // the same lines in the same order.
    EXPECT_EQ(console, file_text.str());
}

TEST_F(LoggingTest, RotationKeepsThreeBackupsAllBelowFiveMebibytes) {
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    ::testing::internal::GetCapturedStdout();
    drop_console();

    // With time, level, name and number in front, a line comes to about 1046 bytes.
    const std::string payload(1000, 'x');
    // About 4.5 files' worth: three rotations fill every backup, one more drops the oldest.
    for (int i = 0; i < 24000; ++i) {
        logger.info("%d %s", i, payload.c_str());
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
        EXPECT_LT(fs::file_size(entry.path()), LOG_FILE_SIZE_LIMIT) << entry.path();
    }
    // The exact set of names also shows that no fourth backup is left behind.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("velquin.log", "velquin.log.1",
                                                       "velquin.log.2", "velquin.log.3"));
    for (const char* backup : {"velquin.log.1", "velquin.log.2", "velquin.log.3"}) {
        // Each backup was rotated only when the next line no longer fitted.
        EXPECT_GT(fs::file_size(dir_ / backup), LOG_FILE_SIZE_LIMIT - 1100) << backup;
    }
    // The newest line is in velquin.log, the oldest kept ones in velquin.log.3.
    EXPECT_THAT(lines_of(dir_ / "velquin.log").back(), ::testing::HasSubstr(" 23999 x"));
    EXPECT_THAT(lines_of(dir_ / "velquin.log.3").front(),
                ::testing::Not(::testing::HasSubstr(" 0 x")));
}

TEST_F(LoggingTest, AFullLogFileFromAnEarlierRunIsRotatedBeforeTheNextLine) {
    fs::create_directories(dir_);
    // Ten bytes below the limit leave no room for a log line, so the very first one has to trigger
    // the rotation.
    std::ofstream(dir_ / "velquin.log") << std::string(LOG_FILE_SIZE_LIMIT - 10, 'o');
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    logger.info("first line of this run");
    ::testing::internal::GetCapturedStdout();
    // The unchanged size shows that the old file was moved before anything was added to it.
    EXPECT_EQ(fs::file_size(dir_ / "velquin.log.1"), LOG_FILE_SIZE_LIMIT - 10);
    EXPECT_THAT(lines_of(dir_ / "velquin.log"),
                ::testing::ElementsAre(::testing::EndsWith("first line of this run")));
}

TEST_F(LoggingTest, WindowsLogFileEndsEveryLineWithCrLfTheFailureLineIncluded) {
    fs::create_directories(dir_);
    // The final true asks for "\r\n" line ends, so this behaviour can be tested on any system.
    auto file = std::make_shared<RotatingLogFile>(dir_ / "velquin.log", LOG_FILE_SIZE_LIMIT,
                                                  LOG_FILE_BACKUPS, true);
    file->set_formatter(make_line_formatter());
    spdlog::logger logger("Mirelo", file);
    // The "\n" inside the message must be converted as well as the one that ends the line.
    logger.error("{}\n{}", "起動エラー: boom", "std::runtime_error: boom");
    // A "\r\n" already in the message has to stay as it is; converting its "\n" again would give
    // the "\r\r\n" that the search below rules out.
    logger.info("{}", "already\r\nCR LF");
    // This logger has no flush level set, so the file is flushed by hand before it is read.
    logger.flush();

    std::ifstream in(dir_ / "velquin.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text, ::testing::HasSubstr(
                          "[ERROR] Mirelo: 起動エラー: boom\r\nstd::runtime_error: boom\r\n"));
    EXPECT_THAT(text, ::testing::EndsWith("[INFO] Mirelo: already\r\nCR LF\r\n"));
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir_ / "velquin.log"), text.size());
}

TEST_F(LoggingTest, AMessageIsCutTo16KibNeverInsideACharacter) {
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    // The mark "…" takes three bytes of UTF-8, so a cut message has 16384 - 3 = 16381 bytes left
    // for its text. In the last row 16379 of them are used, and the two that remain cannot hold a
    // four-byte character.
    const Case cases[] = {
        {"a message of exactly 16 KiB is written whole", std::string(16384, 'x'),
         std::string(16384, 'x')},
        {"one byte more is cut and marked", std::string(16385, 'x'), std::string(16381, 'x') + "…"},
        {"Japanese text is cut before the character that would be split",
         [] {
             std::string text;
             // 6000 characters of three bytes are 18000 bytes, well over the limit.
             for (int i = 0; i < 6000; ++i) {
                 text += "あ";
             }
             return text;
         }(),
         [] {
             std::string text;
             // 5460 characters fill 16380 of the 16381 bytes; one more would need 16383. With the
             // mark the message has 16383 bytes, one below the limit.
             for (int i = 0; i < 5460; ++i) {
                 text += "あ";
             }
             return text + "…";
         }()},
        {"a four-byte character across the cut is left out whole",
         std::string(16379, 'x') + emoji + emoji, std::string(16379, 'x') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty folder, so the file holds that case's line alone. The
        // logger of the case before is already gone.
        fs::remove_all(dir_);
        auto logger = file_logger(LOG_FILE_SIZE_LIMIT);
        logger->info("{}", c.message);
        const std::vector<std::string> lines = lines_of(dir_ / "velquin.log");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], ::testing::EndsWith("[INFO] Mirelo: " + c.written));
        // 8 is the length of "Mirelo: ", so this measures the message by itself, in bytes.
        EXPECT_EQ(lines[0].size() - lines[0].find("Mirelo: ") - 8, c.written.size());
    }
}

TEST_F(LoggingTest, AHugeValueCostsTheLogAndTheConsoleOneBoundedLineEach) {
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    // 20 MiB is far more than a log file may hold, so an uncut message could not pass the size
    // checks below.
    const std::string huge(20 * 1024 * 1024, 'h');
    logger.info("ホットキー: %s", huge.c_str());
    logger.error("Error code: 500 - %s", huge.c_str());
    const std::string console = ::testing::internal::GetCapturedStdout();

    // Two lines, each with at most a full message; 64 bytes cover the time, level, name and line
    // end, which take about 41.
    EXPECT_LT(console.size(), 2 * (LOG_MESSAGE_LIMIT + 64));
    EXPECT_LT(fs::file_size(dir_ / "velquin.log"), 2 * (LOG_MESSAGE_LIMIT + 64));
    // The missing backup shows that the two lines were cut before they counted towards the file's
    // limit.
    EXPECT_FALSE(fs::exists(dir_ / "velquin.log.1"));
    EXPECT_THAT(lines_of(dir_ / "velquin.log"),
                ::testing::ElementsAre(::testing::EndsWith("hhh…"), ::testing::EndsWith("hhh…")));
}

TEST_F(LoggingTest, ALineThatAloneWouldReachTheLimitIsCutToFitAndNoFileReachesIt) {
    // The text below is 3000 * 3 = 9000 bytes: under the 16 KiB bound on a message but over this
    // limit, so it is the file's limit that cuts it.
    constexpr std::uintmax_t limit = 4096;
    auto logger = file_logger(limit);
    std::string japanese;
    for (int i = 0; i < 3000; ++i) {
        japanese += "字";
    }
    // The cut line nearly fills the file, so "short" has to rotate it away, and the second long
    // line rotates again instead of being squeezed in behind "short". The files then hold, from
    // the newest, long, short, long.
    logger->info("{}", japanese);  // into the empty file
    logger->info("{}", "short");
    logger->info("{}", japanese);  // after a rotation
    for (const char* name : {"velquin.log", "velquin.log.1", "velquin.log.2"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir_ / name));
        // Decoding replaces a broken sequence with U+FFFD, so the text survives the round trip
        // below unchanged only if no character was split.
        const std::string text = text_of(dir_ / name);
        EXPECT_LT(text.size(), limit);
        EXPECT_THAT(text, ::testing::EndsWith("\n"));
        // Still whole characters: the cut came at a boundary.
        EXPECT_TRUE(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                        .toUtf8()
                        .toStdString() == text);
    }
    EXPECT_THAT(text_of(dir_ / "velquin.log.1"), ::testing::HasSubstr("Mirelo: short\n"));
}

TEST_F(LoggingTest, LinesLoggedBeforeTheLogFileExistedAreWrittenToItFirst) {
    // Recreates the state before the set-up, when the early buffer is the sole destination.
    shared_log_destinations()->set_sinks({early_line_buffer()});
    Logger("settings_manager").info("Settings file read");
    Logger("settings_manager").error("Failed to load settings file: %s", "bad comma");
    // "huge " takes five bytes and the mark three, which is why LOG_MESSAGE_LIMIT - 8 letters are
    // expected to remain.
    Logger("settings_manager").warning("huge %s", std::string(1024 * 1024, 'h').c_str());
    FakeSettings settings;
    // The early info line was kept in the buffer, but at this level it must not reach the file.
    settings.put("log_level", "WARNING");
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    logger.warning("after the set-up");
    ::testing::internal::GetCapturedStdout();

    // At the file's level (WARNING), in their order, with their own layout.
    EXPECT_THAT(lines_of(dir_ / "velquin.log"),
                ::testing::ElementsAre(
                    ::testing::EndsWith(
                        " [ERROR] settings_manager: Failed to load settings file: bad comma"),
                    ::testing::EndsWith(" [WARNING] settings_manager: huge " +
                                        std::string(LOG_MESSAGE_LIMIT - 8, 'h') + "…"),
                    ::testing::EndsWith(" [WARNING] Mirelo: after the set-up")));

    // Written once: a second set-up finds nothing kept.
    fs::remove_all(dir_);
    ::testing::internal::CaptureStdout();
    // Nothing is logged after this call, so any line in the new file would be an early one written
    // a second time.
    setup_logging(settings, dir_);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(lines_of(dir_ / "velquin.log").empty());
}

TEST_F(LoggingTest, TheLinesKeptBeforeTheLogFileAreBoundedAndTheRestCounted) {
    shared_log_destinations()->set_sinks({early_line_buffer()});
    const Logger early("settings_manager");
    // Five lines more than the buffer holds, matching the 5 in the note expected at the end.
    for (std::size_t i = 0; i < EarlyLineBuffer::MAX_LINES + 5; ++i) {
        early.info("early %zu", i);
    }
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    setup_logging(settings, dir_);
    ::testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = lines_of(dir_ / "velquin.log");
    // The kept lines plus one note about the others.
    ASSERT_EQ(lines.size(), EarlyLineBuffer::MAX_LINES + 1);
    EXPECT_THAT(lines.front(), ::testing::EndsWith("settings_manager: early 0"));
    // The last kept line has number MAX_LINES - 1: the buffer keeps the earliest lines and drops
    // the later ones, which preserves how the start-up began.
    EXPECT_THAT(lines[EarlyLineBuffer::MAX_LINES - 1],
                ::testing::EndsWith("early " + std::to_string(EarlyLineBuffer::MAX_LINES - 1)));
    EXPECT_THAT(lines.back(),
                ::testing::EndsWith(
                    "[WARNING] Mirelo: 5 more lines logged before the log file existed were not "
                    "kept"));
}

TEST_F(LoggingTest, TheLogFolderAndEveryLogFileAreTheOwnersAlone) {
    // With no umask at all the files would be 0666: only the program's own modes protect them.
    const mode_t saved_umask = ::umask(0);
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    // A subfolder that does not exist yet, so the set-up has to create it and its mode is the
    // program's doing.
    setup_logging(settings, dir_ / ".velquin");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode_of(dir_ / ".velquin"), 0700u);
    EXPECT_EQ(mode_of(dir_ / ".velquin" / "velquin.log"), 0600u);

    // Files the rotation makes, and files an older run left readable.
    std::ofstream(dir_ / "velquin.log.2") << "older run\n";
    fs::permissions(dir_ / "velquin.log.2", fs::perms(0644));
    auto logger = file_logger(2000);
    // Checked before any line is logged: opening the log is enough to tighten a backup that was
    // already there.
    EXPECT_EQ(mode_of(dir_ / "velquin.log.2"), 0600u);
    // 60 lines of about 142 bytes are some 8500 bytes against a limit of 2000, enough rotations to
    // produce all three backups.
    for (int i = 0; i < 60; ++i) {
        logger->info("{} {}", i, std::string(100, 'r'));
    }
    ::umask(saved_umask);
    for (const char* name : {"velquin.log", "velquin.log.1", "velquin.log.2", "velquin.log.3"}) {
        EXPECT_EQ(mode_of(dir_ / name), 0600u) << name;
    }
}

TEST_F(LoggingTest, BackupsThatCannotMoveKeepTheCurrentLogUntilTheNextLimit) {
    constexpr std::uintmax_t limit = 2000;
    fs::create_directories(dir_);
    // A directory holding a file can be neither removed nor replaced by a rename: the stand-in
    // for a backup that another program holds open.
    for (const char* name : {"velquin.log.1", "velquin.log.2", "velquin.log.3"}) {
        // Each backup name is blocked, so the rotation cannot free a place by moving or deleting
        // any of them.
        fs::create_directories(dir_ / name);
        std::ofstream(dir_ / name / "held") << "x";
    }
    auto logger = file_logger(limit);
    // About 1.4 limits' worth: one failed rotation, one line about it.
    for (int i = 0; i < 20; ++i) {
        logger->info("line {} {}", i, std::string(100, 'k'));
    }
    std::vector<std::string> lines = lines_of(dir_ / "velquin.log");
    // The 20 lines and one note: a failed rotation must neither lose a line nor empty the file,
    // although it is now past its limit.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_THAT(lines.front(), ::testing::EndsWith("line 0 " + std::string(100, 'k')));
    EXPECT_THAT(lines.back(), ::testing::HasSubstr("line 19 "));
    const auto notes = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("[WARNING] Mirelo: cannot rotate the log file (") != std::string::npos;
    });
    // One note although several lines were logged beyond the limit: the rotation is not tried
    // again for each of them.
    EXPECT_EQ(notes, 1);

    // Once the backups can move, the next limit rotates, and nothing was lost on the way.
    for (const char* name : {"velquin.log.1", "velquin.log.2", "velquin.log.3"}) {
        fs::remove_all(dir_ / name);
    }
    // 15 lines of about 148 bytes add some 2200 bytes, enough to carry the file past the next
    // limit.
    for (int i = 20; i < 35; ++i) {
        logger->info("line {} {}", i, std::string(100, 'k'));
    }
    ASSERT_TRUE(fs::is_regular_file(dir_ / "velquin.log.1"));
    // Exactly one rotation took place; a second one would have moved the first backup on to this
    // name.
    EXPECT_FALSE(fs::exists(dir_ / "velquin.log.2"));
    const std::vector<std::string> kept = lines_of(dir_ / "velquin.log.1");
    EXPECT_THAT(kept.front(), ::testing::EndsWith("line 0 " + std::string(100, 'k')));
    EXPECT_LT(fs::file_size(dir_ / "velquin.log"), limit);
    EXPECT_THAT(lines_of(dir_ / "velquin.log").back(), ::testing::HasSubstr("line 34 "));
}

// A directory where the file should be cannot be opened for writing, even by root: the stand-in
// for a folder the user may read but not write.
TEST_F(LoggingTest, ALogFileThatCannotBeOpenedLeavesTheConsoleAndSaysWhyOnce) {
    fs::create_directories(dir_ / "velquin.log");
    // The file inside keeps the directory from being removed as an empty one.
    std::ofstream(dir_ / "velquin.log" / "held") << "x";
    shared_log_destinations()->set_sinks({early_line_buffer()});
    // Goes to the early buffer, and must not show up among the console lines checked below.
    Logger("settings_manager").info("Loaded settings: %s", "settings.json");
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    logger.info("Mirelo を起動しています...");
    logger.debug("not shown at INFO");
    const std::string console = ::testing::internal::GetCapturedStdout();

    const std::vector<spdlog::sink_ptr> sinks = shared_log_destinations()->sinks();
    // The one destination left is the console; the buffer must be gone too, or it would go on
    // collecting lines for a file that does not open.
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_NE(sinks[0], early_line_buffer());
    std::vector<std::string> lines;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Two lines: the warning about the file comes first, then the info line. The debug line is
    // below the level.
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           ::testing::EndsWith("[WARNING] Mirelo: cannot open the log file " +
                                               (dir_ / "velquin.log").string() +
                                               ": Is a directory; this run logs to the console "
                                               "only"),
                           ::testing::EndsWith("[INFO] Mirelo: Mirelo を起動しています...")));
    // Nothing is kept for a file that will never come.
    EXPECT_TRUE(early_line_buffer()->take().lines.empty());
}

TEST_F(LoggingTest, ALogDirectoryThatCannotBeMadeFailsTheSetUp) {
    fs::create_directories(dir_);
    // A regular file where the parent folder should be makes creating the folder fail whatever the
    // user's rights, root included.
    std::ofstream(dir_ / "file") << "x";
    FakeSettings settings;
    // Accepts any exception type: what counts is that the caller learns of the failure, unlike a
    // log file that cannot be opened, which leaves the console in use.
    EXPECT_ANY_THROW(setup_logging(settings, dir_ / "file" / ".velquin"));
}

}  // namespace
}  // namespace mirelo::testing
