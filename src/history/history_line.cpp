/*
 * Turns a history record into one line of JSON and back, and writes and repairs the local time
 * stamps inside it. On reading, from_line parses the text and hands the object to from_object,
 * which checks the members and passes the stamp through repaired_timestamp. Only when the JSON
 * itself does not parse is the line cut by without_bytes_after_the_time and parsed once more. New
 * stamps and repaired ones are both printed by format_local, so they have the same form. Nothing
 * here touches the history file: the repaired flag tells the store that a rewrite is due.
 */
#include "history/history_line.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/private_files.h"

namespace mirelo::history_line {
namespace {

using nlohmann::json;

constexpr std::size_t DATE_TIME_CHARS = 19;  // "2026-12-21T14:15:02"

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
long long days_from_civil(long long year, unsigned month, unsigned day) {
    // January and February count as the last months of the previous year, which puts a leap day at
    // the very end of the counted year.
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // Days since 1 March. For 2026-12-21 this is (153 * 9 + 2) / 5 + 20 = 295; with era 5 and
    // year_of_era 26 the result is day 20808.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// The local date and time of `time` and its offset from UTC in seconds.
std::string format_local(std::time_t time) {
    const std::tm local = platform::local_time(time);
    const long long local_seconds =
        days_from_civil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    // The local fields were counted as if they were UTC, so the difference from the real moment is
    // the offset: 32400 seconds give 540 minutes, printed as "+0900".
    const long long offset_minutes = (local_seconds - static_cast<long long>(time)) / 60;
    // The sign is printed separately, so that -210 minutes split into 3 and 30 and give "-0330".
    const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

bool digits_at(const std::string& text, std::size_t at, std::size_t count) {
    if (text.size() < at + count) {
        return false;
    }
    // isdigit is undefined for negative values, hence the cast for bytes from 0x80 up.
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Checks the shape only, not the ranges: month 99 passes. Each digits_at also proves the text long
// enough for the index that follows it.
bool starts_with_date_time(const std::string& text) {
    return digits_at(text, 0, 4) && text[4] == '-' && digits_at(text, 5, 2) && text[7] == '-' &&
           digits_at(text, 8, 2) && text[10] == 'T' && digits_at(text, 11, 2) && text[13] == ':' &&
           digits_at(text, 14, 2) && text[16] == ':' && digits_at(text, 17, 2);
}

// "+0900", "+09:00" or "Z" after the date and time.
bool has_offset(const std::string& text) {
    // substr throws when the text is shorter than the date and time, so callers check the length
    // first.
    const std::string rest = text.substr(DATE_TIME_CHARS);
    if (rest == "Z") {
        return true;
    }
    if (rest.size() != 5 && rest.size() != 6) {
        return false;
    }
    if (rest[0] != '+' && rest[0] != '-') {
        return false;
    }
    return rest.size() == 5 ? digits_at(rest, 1, 4)
                            : digits_at(rest, 1, 2) && rest[3] == ':' && digits_at(rest, 4, 2);
}

// The local time a stamp names, as the moment it is in the local zone.
std::optional<std::time_t> local_moment(const std::string& text) {
    // The digits must have been checked by starts_with_date_time, or stoi could throw.
    std::tm local{};
    local.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    local.tm_mday = std::stoi(text.substr(8, 2));
    local.tm_hour = std::stoi(text.substr(11, 2));
    local.tm_min = std::stoi(text.substr(14, 2));
    local.tm_sec = std::stoi(text.substr(17, 2));
    // A negative value lets mktime find out whether daylight saving time applies at that date.
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return moment;
}

// A line whose started_at holds bytes that are no UTF-8 (a zone name in the system's code page)
// cannot be parsed at all; those bytes are dropped, so that the stamp can be repaired and the
// record read. Nothing else in the line is touched.
std::optional<std::string> without_bytes_after_the_time(const std::string& line) {
    // Matches the compact form to_line writes. Quotes inside a JSON string are escaped, so a
    // dictated text quoting this member is not mistaken for it.
    static const std::string MEMBER = "\"started_at\":\"";
    const std::size_t start = line.find(MEMBER);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t value = start + MEMBER.size();
    const std::size_t end = line.find('"', value);
    if (end == std::string::npos || end < value + DATE_TIME_CHARS ||
        !starts_with_date_time(line.substr(value, DATE_TIME_CHARS))) {
        return std::nullopt;
    }
    const std::string tail = line.substr(value + DATE_TIME_CHARS, end - value - DATE_TIME_CHARS);
    // With a pure ASCII tail the parse failed for some other reason, and cutting the stamp would
    // not help.
    if (std::none_of(tail.begin(), tail.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    // The whole tail goes, ASCII bytes included. The bare date and time left behind gets its
    // offset from repaired_timestamp.
    return line.substr(0, value + DATE_TIME_CHARS) + line.substr(end);
}

// A missing member and one of another type both read as empty, so a numeric id is rejected as "no
// id".
std::string text_member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<HistoryStatus> parse_status(const std::string& name) {
    if (name == "pending") {
        return HistoryStatus::pending;
    }
    if (name == "failed") {
        return HistoryStatus::failed;
    }
    if (name == "done") {
        return HistoryStatus::done;
    }
    return std::nullopt;
}

ParsedLine from_object(const json& object) {
    if (!object.is_object()) {
        throw std::runtime_error("not a JSON object");
    }
    ParsedLine parsed;
    HistoryRecord& record = parsed.record;
    record.id = text_member(object, "id");
    if (record.id.empty()) {
        throw std::runtime_error("no id");
    }
    const std::optional<HistoryStatus> status = parse_status(text_member(object, "status"));
    if (!status) {
        throw std::runtime_error("unknown status");
    }
    record.status = *status;
    record.started_at = text_member(object, "started_at");
    const std::string repaired = repaired_timestamp(record.started_at);
    parsed.repaired = repaired != record.started_at;
    record.started_at = repaired;
    if (const auto it = object.find("duration_sec"); it != object.end() && it->is_number()) {
        // A negative length becomes 0; a missing or non-numeric one leaves the record's default.
        record.duration_sec = std::max(0.0, it->get<double>());
    }
    record.device = text_member(object, "device");
    record.engine = text_member(object, "engine");
    record.text = text_member(object, "text");
    record.error = text_member(object, "error");
    record.audio_file = text_member(object, "audio_file");
    // An empty name is valid and means no recording. Any other name is later joined to the
    // recordings folder for reading and deleting, so a bad one rejects the whole record.
    if (!record.audio_file.empty() && !is_plain_audio_name(record.audio_file)) {
        throw std::runtime_error("audio_file is not a recording's name");
    }
    if (const auto it = object.find("recovered"); it != object.end() && it->is_boolean()) {
        parsed.recovered = it->get<bool>();
    }
    return parsed;
}

}  // namespace

std::string local_timestamp(std::chrono::system_clock::time_point at) {
    return format_local(std::chrono::system_clock::to_time_t(at));
}

std::string repaired_timestamp(const std::string& started_at) {
    if (started_at.size() < DATE_TIME_CHARS || !starts_with_date_time(started_at) ||
        has_offset(started_at)) {
        return started_at;
    }
    const std::optional<std::time_t> moment = local_moment(started_at);
    if (!moment) {
        // Without a usable moment the unreadable tail is still removed, leaving a stamp with no
        // offset.
        return started_at.substr(0, DATE_TIME_CHARS);
    }
    return format_local(*moment);
}

bool is_plain_audio_name(const std::string& name) {
    // The leading dot rule also keeps out the temporary files of interrupted writes. Both
    // separators are refused on every system.
    return name.size() > 4 && name.ends_with(".wav") && name.front() != '.' &&
           name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string to_line(const HistoryRecord& record, bool recovered) {
    // has_audio is not written; the store derives it from audio_file when it loads.
    json object{{"id", record.id},
                {"started_at", record.started_at},
                {"duration_sec", record.duration_sec},
                {"device", record.device},
                {"engine", record.engine},
                {"status", history_status_name(record.status)},
                {"text", record.text},
                {"error", record.error},
                {"audio_file", record.audio_file}};
    // Written only when true; from_object takes its absence as false.
    if (recovered) {
        object["recovered"] = true;
    }
    // Texts from the service are not guaranteed to be UTF-8; a bad sequence is replaced rather
    // than losing the record.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

ParsedLine from_line(const std::string& line) {
    try {
        return from_object(json::parse(line));
    } catch (const json::parse_error&) {
        const std::optional<std::string> cleaned = without_bytes_after_the_time(line);
        if (!cleaned) {
            // Rethrows the original parse error, which describes the line as it stands in the
            // file.
            throw;
        }
        ParsedLine parsed = from_object(json::parse(*cleaned));
        // Set explicitly, because from_object saw only the cleaned stamp and may have found
        // nothing to change, while the file still holds the bad bytes.
        parsed.repaired = true;
        return parsed;
    }
}

}  // namespace mirelo::history_line
