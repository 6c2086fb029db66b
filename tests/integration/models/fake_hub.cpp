/*
 * Answers a client's HTTP requests from an in-memory map of files. The server's handler passes
 * each request to _answer, which serves small files itself and redirects the large one to a
 * storage path, where _large_file applies byte ranges and the faults a test has set. The faults
 * are shared between the test and the handler, so both take the mutex around them. Set them before
 * the request they are meant for, since two of them clear themselves once used.
 */
#include "fake_hub.h"

#include <cstdlib>

#include "models/sha1.h"
#include "models/sha256.h"

namespace mirelo::testing {

namespace {

constexpr const char* STORAGE_PREFIX = "/storage/";

std::optional<std::size_t> range_start(const RecordedRequest& request) {
    const auto range = request.header("Range");
    if (!range || range->rfind("bytes=", 0) != 0) {
        return std::nullopt;
    }
    // Skips the six characters of "bytes=" and reads digits up to the dash, so "bytes=400000-"
    // gives 400000. An end position after the dash is ignored.
    return static_cast<std::size_t>(std::strtoull(range->c_str() + 6, nullptr, 10));
}

}  // namespace

std::string git_blob_sha1(const std::string& content) {
    // The NUL must be added as a char, since a "\0" literal would append nothing. For "hello" the
    // hashed text is "blob 5", a NUL and "hello", 12 bytes.
    return models::sha1_hex("blob " + std::to_string(content.size()) + '\0' + content);
}

FakeHub::FakeHub(std::string repo, std::map<std::string, std::string> files)
    : repo_(std::move(repo)), files_(std::move(files)) {
    server_.set_handler([this](const RecordedRequest& request) { return _answer(request); });
}

void FakeHub::set_faults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

std::vector<RecordedRequest> FakeHub::large_file_requests() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server_.requests()) {
        if (request.method == "GET" && request.path == std::string(STORAGE_PREFIX) + LARGE_FILE) {
            found.push_back(request);
        }
    }
    return found;
}

ScriptedAnswer FakeHub::_answer(const RecordedRequest& request) {
    if (request.path == std::string(STORAGE_PREFIX) + LARGE_FILE) {
        return _large_file(request, files_.at(LARGE_FILE));
    }
    const std::string prefix = "/" + repo_ + "/resolve/main/";
    if (request.path.rfind(prefix, 0) != 0) {
        return {.status = 404, .body = "Repository not found"};
    }
    const std::string name = request.path.substr(prefix.size());
    const auto file = files_.find(name);
    if (file == files_.end()) {
        return {.status = 404, .body = "Entry not found"};
    }
    if (name == LARGE_FILE) {
        // Locked here and not at the top of the method, because _large_file takes the same
        // non-recursive mutex itself.
        std::lock_guard lock(mutex_);
        const std::string sha256 = faults_.announced_sha256.empty()
                                       ? models::sha256_hex(file->second)
                                       : faults_.announced_sha256;
        return {.status = 302,
                .headers = {{"Location", std::string(STORAGE_PREFIX) + LARGE_FILE},
                            {"X-Linked-Size", std::to_string(file->second.size())},
                            {"X-Linked-ETag", "\"" + sha256 + "\""}}};
    }
    return {.status = 200,
            .headers = {{"ETag", "\"" + git_blob_sha1(file->second) + "\""}},
            .body = file->second};
}

ScriptedAnswer FakeHub::_large_file(const RecordedRequest& request, const std::string& content) {
    std::lock_guard lock(mutex_);
    const std::optional<std::size_t> start = range_start(request);
    ScriptedAnswer answer;
    answer.piece_bytes = faults_.piece_bytes;
    answer.piece_delay = std::chrono::milliseconds(faults_.piece_delay_ms);
    if (start && faults_.refuse_range) {
        // Cleared on use, so one ranged request is refused; ignore_range stays on until the faults
        // are set again.
        faults_.refuse_range = false;
        return {.status = 416,
                .headers = {{"Content-Range", "bytes */" + std::to_string(content.size())}}};
    }
    if (start && !faults_.ignore_range && request.method == "GET") {
        answer.status = 206;
        // The last position is inclusive, hence the minus one: from 400 of 1000 bytes this is
        // "bytes 400-999/1000", with a body of 600 bytes.
        answer.headers = {{"Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                std::to_string(content.size() - 1) + "/" +
                                                std::to_string(content.size())}};
        answer.body = content.substr(*start);
    } else {
        answer.body = content;
    }
    if (faults_.stop_after && request.method == "GET") {
        // The whole length announced, part of it sent, the connection closed.
        const std::size_t sent = std::min(*faults_.stop_after, answer.body.size());
        std::string raw = "HTTP/1.1 " + std::to_string(answer.status) +
                          (answer.status == 206 ? " Partial Content" : " OK") + "\r\n";
        for (const auto& [name, value] : answer.headers) {
            raw += name + ": " + value + "\r\n";
        }
        raw += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
        raw += answer.body.substr(0, sent);
        // Used up by this transfer, so the next install can finish without the test resetting the
        // faults.
        faults_.stop_after.reset();
        return {.raw = raw};
    }
    return answer;
}

}  // namespace mirelo::testing
