// Feeds the HTTP client's answer handling a status, header lines and body pieces made from the
// fuzzer's bytes, as the transport hands them over, and checks what must hold for any answer.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "base/unicode.h"
#include "stt/http_answer.h"

namespace {

using namespace std::chrono_literals;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool is_well_formed_utf8(const std::string& text) {
    return mirelo::to_utf8(mirelo::to_u32(text)) == text;
}

// A body piece: fuzzed bytes, or a long run of one byte so that the size limit is reached with
// short inputs.
std::string body_piece(FuzzedDataProvider& input) {
    if (input.ConsumeIntegralInRange(0, 3) != 0) {
        return input.ConsumeRandomLengthString(256);
    }
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, mirelo::MAX_ANSWER_BYTES);
    return std::string(length, static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    mirelo::AnswerCollector collector;

    const int header_lines = input.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < header_lines; ++i) {
        collector.add_header_line(input.ConsumeRandomLengthString(96) + "\r\n");
    }
    std::size_t offered = 0;
    bool refused = false;
    const int pieces = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < pieces; ++i) {
        const std::string piece = body_piece(input);
        const bool taken = collector.add_body(piece);
        if (!refused) {
            offered += piece.size();
        }
        require(taken == (!refused && offered <= mirelo::MAX_ANSWER_BYTES));
        refused = refused || !taken;
    }
    mirelo::HttpResponse& answer = collector.response();
    answer.status = input.ConsumeIntegralInRange<long>(-1, 1000);
    require(answer.body.size() <= mirelo::MAX_ANSWER_BYTES);
    require(collector.too_large() == refused);
    for (const auto& [name, value] : answer.headers) {
        for (const char c : name) {
            require(!(c >= 'A' && c <= 'Z'));
        }
    }

    // What the failure's text would quote.
    const std::string quote = mirelo::failure_quote(answer, collector.too_large());
    require(is_well_formed_utf8(quote));
    const std::u32string quoted = mirelo::to_u32(quote);
    require(quoted.size() <= mirelo::MAX_QUOTED_ANSWER_CHARS + 1);
    if (quoted.size() == mirelo::MAX_QUOTED_ANSWER_CHARS + 1) {
        require(quoted.back() == U'…');
    }

    // The decision on the answer.
    const bool success = mirelo::is_success_status(answer.status);
    require(success == (answer.status >= 200 && answer.status < 300));
    (void)mirelo::may_retry_answer(answer);
    const auto limit = std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 120'000));
    if (const auto delay = mirelo::requested_retry_delay(answer, limit)) {
        require(delay->count() >= 0 && *delay <= limit);
    }

    // What the engine makes of an accepted answer.
    if (success && !collector.too_large()) {
        require(is_well_formed_utf8(mirelo::trim_whitespace_utf8(answer.body)));
    }

    // Addresses and keys from the same bytes.
    const std::string address = input.ConsumeRandomLengthString(128);
    const std::string logged = mirelo::loggable_address(address);
    require(logged.size() <= address.size() + 3);
    const std::string key = input.ConsumeRemainingBytesAsString();
    bool control = false;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        control = control || byte < 0x20 || byte == 0x7F;
    }
    require(mirelo::has_control_character(key) == control);
    return 0;
}
