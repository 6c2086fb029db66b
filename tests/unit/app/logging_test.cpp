// The log set-up: the level table, the line layout, and the rotation of velquin.log.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/log_setup.h"
#include "app/logging_internal.h"
#include "app/rotating_log_file.h"
#include "support/fake_settings.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("mirelo_logging_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        saved_sinks_ = shared_log_destinations()->sinks();
        saved_level_ = spdlog::get_level();
    }
    void TearDown() override {
        shared_log_destinations()->set_sinks(saved_sinks_);
        spdlog::set_level(saved_level_);
        fs::remove_all(dir_);
    }

    // Keeps only the file destination, so bulk output does not flood the test's console.
    void drop_console() {
        auto sinks = shared_log_destinations()->sinks();
        ASSERT_EQ(sinks.size(), 2u);
        shared_log_destinations()->set_sinks({sinks.front()});
    }

    static std::vector<std::string> lines_of(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path dir_;
    std::vector<spdlog::sink_ptr> saved_sinks_;
    spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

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
        EXPECT_EQ(logger.enabled(spdlog::level::warn), c.expected <= spdlog::level::warn);
    }
}

TEST_F(LoggingTest, LinesGoToTheFileThenTheConsoleInTheProgramsLayout) {
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    Logger("tray_app").warning("Tray %s: %d", "ready", 3);
    logger.log_with_failure(spdlog::level::err, std::runtime_error("boom \"x\""), "起動エラー: %s",
                            "boom");
    logger.debug("not shown at INFO");
    const std::string console = ::testing::internal::GetCapturedStdout();

    const std::vector<std::string> lines = lines_of(dir_ / "velquin.log");
    ASSERT_EQ(lines.size(), 3u);
    const std::regex layout(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] )"
        R"([A-Za-z_]+: .*$)");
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
    EXPECT_EQ(console, file_text.str());
}

TEST_F(LoggingTest, RotationKeepsThreeBackupsAllBelowFiveMebibytes) {
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    ::testing::internal::GetCapturedStdout();
    drop_console();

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
    std::ofstream(dir_ / "velquin.log") << std::string(LOG_FILE_SIZE_LIMIT - 10, 'o');
    FakeSettings settings;
    ::testing::internal::CaptureStdout();
    Logger logger = setup_logging(settings, dir_);
    logger.info("first line of this run");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size(dir_ / "velquin.log.1"), LOG_FILE_SIZE_LIMIT - 10);
    EXPECT_THAT(lines_of(dir_ / "velquin.log"),
                ::testing::ElementsAre(::testing::EndsWith("first line of this run")));
}

TEST_F(LoggingTest, WindowsLogFileEndsEveryLineWithCrLfTheFailureLineIncluded) {
    fs::create_directories(dir_);
    auto file = std::make_shared<RotatingLogFile>(dir_ / "velquin.log", LOG_FILE_SIZE_LIMIT,
                                                  LOG_FILE_BACKUPS, true);
    file->set_formatter(make_line_formatter());
    spdlog::logger logger("Mirelo", file);
    logger.error("{}\n{}", "起動エラー: boom", "std::runtime_error: boom");
    logger.info("{}", "already\r\nCR LF");
    logger.flush();

    std::ifstream in(dir_ / "velquin.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text, ::testing::HasSubstr(
                          "[ERROR] Mirelo: 起動エラー: boom\r\nstd::runtime_error: boom\r\n"));
    EXPECT_THAT(text, ::testing::EndsWith("[INFO] Mirelo: already\r\nCR LF\r\n"));
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir_ / "velquin.log"), text.size());
}

TEST_F(LoggingTest, ALogDirectoryThatCannotBeMadeFailsTheSetUp) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "file") << "x";
    FakeSettings settings;
    EXPECT_ANY_THROW(setup_logging(settings, dir_ / "file" / ".velquin"));
}

}  // namespace
}  // namespace mirelo::testing
