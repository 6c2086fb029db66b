#pragma once
// One line of history.jsonl: a record as one JSON object, the local time stamps it holds, and the
// repairs that keep records written by older versions readable.

#include <chrono>
#include <string>

#include "history/history_store.h"

namespace mirelo::history_line {

// The local time of `at` with its offset from UTC, "2026-12-21T14:15:02+0900", computed here on
// every system: the C runtime's "%z" gives the zone's name on Windows.
std::string local_timestamp(std::chrono::system_clock::time_point at);

// `started_at` as local_timestamp writes it. Older versions wrote the zone's name, or
// replacement characters for it, after the time on Windows: the offset of the local zone at that
// time is put in its place. A text that does not begin with a date and time is returned as it is.
std::string repaired_timestamp(const std::string& started_at);

// A file name in the recordings folder, and nothing that could reach outside it: the name comes
// from a file a person may have edited.
bool is_plain_audio_name(const std::string& name);

// The line for `record`, with its line break.
std::string to_line(const HistoryRecord& record, bool recovered);

struct ParsedLine {
    HistoryRecord record;
    bool recovered = false;  // taken in from a recording without a record
    bool repaired = false;   // a member was repaired: the file should be rewritten
};
// One record from one line; throws std::runtime_error with the reason when it is not one.
ParsedLine from_line(const std::string& line);

}  // namespace mirelo::history_line
