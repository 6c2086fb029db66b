// The dictation history as the Windows build writes it: the local time with its offset from UTC
// (the C runtime's "%z" gives the zone's name there), and records older versions wrote with that
// name read back and repaired.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history_store.h"
#include "support/fake_settings.h"
#include "windows_test_support.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> short_wav() {
    std::vector<std::uint8_t> wav(44 + 200, 0);
    return wav;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

const std::regex& with_offset() {
    static const std::regex pattern(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4}");
    return pattern;
}

TEST(HistoryOnWindows, StartedAtEndsWithTheOffsetFromUtc) {
    const TempDir temp;
    FakeSettings settings;
    HistoryStore store(fs::path(temp.path()), settings);
    store.load();
    TakeInfo info;
    info.duration_sec = 1.0;
    const std::string id = store.keep(short_wav(), info);
    const std::string started = store.record(id)->started_at;
    EXPECT_TRUE(std::regex_match(started, with_offset())) << started;
    const auto line = nlohmann::json::parse(first_line(fs::path(temp.path()) / "history.jsonl"));
    EXPECT_EQ(line["started_at"], started);
}

TEST(HistoryOnWindows, ARecordWithTheZoneNameIsReadAndGetsTheOffset) {
    const TempDir temp;
    const fs::path file = fs::path(temp.path()) / "history.jsonl";
    {
        std::ofstream out(file, std::ios::binary);
        out << R"({"id":"20261221-182108-1","started_at":"2026-12-21T18:21:08Greenwich Standard Time","status":"done","text":"x","audio_file":""})"
            << "\n"
            << "{\"id\":\"20261221-182109-1\",\"started_at\":\"2026-12-21T18:21:"
               "09\x93\x8C\x8B\x9E\","
               "\"status\":\"done\",\"text\":\"y\",\"audio_file\":\"\"}\n";
    }
    FakeSettings settings;
    HistoryStore store(fs::path(temp.path()), settings);
    store.load();
    const std::vector<HistoryRecord> records = store.records();
    ASSERT_EQ(records.size(), 2u);
    for (const HistoryRecord& record : records) {
        EXPECT_TRUE(std::regex_match(record.started_at, with_offset())) << record.started_at;
    }
    EXPECT_EQ(records[0].started_at.substr(0, 19), "2026-12-21T18:21:08");
}

}  // namespace
}  // namespace mirelo::testing
