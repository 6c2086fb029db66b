/*
 * Builds an HttpResponse out of the pieces curl's callbacks deliver, then judges it and puts
 * addresses together for sending and logging. AnswerCollector gathers headers and body during the
 * transfer; the free functions read the finished answer and keep no state. Header names are stored
 * in lower case, and the lookups for the retry rules depend on that. HttpClient::_send tests for
 * success first, then for a retry and its delay, and quotes the body only when it gives up.
 */
#include "stt/http_answer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/unicode.h"

namespace mirelo {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so each char passes through unsigned char
    // first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view trimmed_ascii(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Without this, blank text would reach substr with npos as its start, which throws.
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A whole number, or a decimal one, and nothing else; none otherwise.
std::optional<double> plain_number(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text left after the number ("5 s") rejects it, as do "inf", "nan" and a value that overflows
    // to infinity.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> retry_after_seconds(const HttpResponse& answer) {
    // Once this header is present it decides alone: an unreadable value gives none, and
    // "retry-after" is not consulted.
    if (const auto it = answer.headers.find("retry-after-ms"); it != answer.headers.end()) {
        const auto ms = plain_number(it->second);
        return ms ? std::optional<double>(*ms / 1000.0) : std::nullopt;
    }
    const auto it = answer.headers.find("retry-after");
    if (it == answer.headers.end()) {
        return std::nullopt;
    }
    if (const auto seconds = plain_number(it->second)) {
        return seconds;
    }
    const time_t when = curl_getdate(it->second.c_str(), nullptr);
    if (when < 0) {
        return std::nullopt;
    }
    // Negative for a date already past; requested_retry_delay turns that into none.
    return std::difftime(when, std::time(nullptr));
}

}  // namespace

void AnswerCollector::add_header_line(std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
        response_.headers.clear();  // a new answer (after "100 Continue") starts over
        return;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Splitting at the first colon keeps the colons of a time such as "10:30:00" in the value.
        // A repeated name keeps its last value.
        response_.headers[lower(std::string(line.substr(0, colon)))] =
            std::string(trimmed_ascii(line.substr(colon + 1)));
    }
}

bool AnswerCollector::add_body(std::string_view piece) {
    // Subtracting cannot wrap, because the body never grows past the limit here, while adding the
    // sizes could. The flag sticks: after one refusal even a piece that would fit is refused, so
    // the body has no gaps.
    if (too_large_ || piece.size() > MAX_ANSWER_BYTES - response_.body.size()) {
        too_large_ = true;
        return false;
    }
    response_.body.append(piece);
    return true;
}

bool is_success_status(long status) {
    return status >= 200 && status <= 299;
}

bool may_retry_answer(const HttpResponse& answer) {
    // The header outranks the status both ways: "true" allows a retry of a 400, any other value
    // forbids one of a 503.
    if (const auto it = answer.headers.find("x-should-retry"); it != answer.headers.end()) {
        return it->second == "true";
    }
    const long status = answer.status;
    // Only a server's own errors; a number past them is no status a server should send.
    return status == 408 || status == 409 || status == 429 || (status >= 500 && status <= 599);
}

std::optional<std::chrono::milliseconds> requested_retry_delay(const HttpResponse& answer,
                                                               std::chrono::milliseconds limit) {
    const auto seconds = retry_after_seconds(answer);
    // A wait over the limit is dropped, not shortened, and the client falls back to its own
    // backoff. The check also bounds the value before the cast below.
    if (!seconds || *seconds <= 0.0 || *seconds > static_cast<double>(limit.count()) / 1000.0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000.0));
}

std::string quoted_answer(std::string_view body) {
    // Every code point takes at most four bytes, so this prefix holds more code points than are
    // quoted, and a sequence it splits at its end lies past the cut.
    const std::u32string text =
        to_u32(trimmed_ascii(body).substr(0, 4 * (MAX_QUOTED_ANSWER_CHARS + 1)));
    if (text.size() <= MAX_QUOTED_ANSWER_CHARS) {
        return to_utf8(text);
    }
    return to_utf8(std::u32string_view(text).substr(0, MAX_QUOTED_ANSWER_CHARS)) + "…";
}

std::string failure_quote(const HttpResponse& answer, bool too_large) {
    if (too_large && is_success_status(answer.status)) {
        return ANSWER_TOO_LARGE;
    }
    return quoted_answer(answer.body);
}

namespace {

// Where the authority (user information, host and port) of an address starts.
std::size_t authority_start(std::string_view url) {
    const auto scheme_end = url.find("://");
    return scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
}

// Where the query or the fragment starts, or npos.
std::size_t query_start(std::string_view url) {
    return url.find_first_of("?#", authority_start(url));
}

}  // namespace

std::string loggable_address(std::string_view url) {
    const std::size_t query = query_start(url);
    // A query may carry a token ("?api-key=..."): only that there is one is logged.
    const std::string tail =
        query == std::string_view::npos ? "" : std::string(1, url[query]) + "***";
    url = url.substr(0, query);
    const std::size_t authority = authority_start(url);
    const auto authority_end = url.find_first_of("/\\", authority);
    const std::string_view host_part =
        url.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos
                                                                      : authority_end - authority);
    const auto at = host_part.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url) + tail;
    }
    return std::string(url.substr(0, authority)) + "***" + std::string(url.substr(authority + at)) +
           tail;
}

std::string request_address(std::string_view base, std::string_view path) {
    const std::size_t query_at = query_start(base);
    std::string_view address = base.substr(0, query_at);
    // The client's constructor strips slashes only at the very end of the base; one before a
    // query, as in "/v1/?a=1", is removed here.
    while (!address.empty() && address.back() == '/') {
        address.remove_suffix(1);
    }
    std::string_view query;
    // If "#" comes first, a later "?" belongs to the fragment and is dropped with it.
    if (query_at != std::string_view::npos && base[query_at] == '?') {
        query = base.substr(query_at);
        query = query.substr(0, query.find('#'));
    }
    return std::string(address) + std::string(path) + std::string(query);
}

bool has_control_character(std::string_view key) {
    return std::any_of(key.begin(), key.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace mirelo
