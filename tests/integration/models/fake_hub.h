#pragma once
// FakeHub: the model hub's download interface on loopback, serving one repository's files as
// the hub does: HEAD and GET on /<repo>/resolve/main/<file>; a large file answered with a
// redirect to its storage that names its size and SHA-256 (X-Linked-Size, X-Linked-ETag), a
// small file directly with its git object id as ETag; Range requests answered 206. Faults are
// switched on per test.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http/loopback_http_server.h"

namespace mirelo::testing {

class FakeHub {
  public:
    static constexpr const char* LARGE_FILE = "model.safetensors";

    FakeHub(std::string repo, std::map<std::string, std::string> files);

    std::string endpoint() const { return server_.base_url(); }
    const std::string& repo() const { return repo_; }
    LoopbackHttpServer& server() { return server_; }
    // The GET requests for the large file's bytes, as sent.
    std::vector<RecordedRequest> large_file_requests() const;

    struct Faults {
        bool ignore_range = false;              // answer 200 with the whole file to a Range request
        bool refuse_range = false;              // answer 416 to a Range request
        std::string announced_sha256;           // instead of the file's own
        std::optional<std::size_t> stop_after;  // the next transfer ends after these bytes
        std::size_t piece_bytes = 0;            // send the large file slowly
        int piece_delay_ms = 0;
    };
    void set_faults(const Faults& faults);

  private:
    ScriptedAnswer _answer(const RecordedRequest& request);
    ScriptedAnswer _large_file(const RecordedRequest& request, const std::string& content);

    std::string repo_;
    std::map<std::string, std::string> files_;
    mutable std::mutex mutex_;
    Faults faults_;
    LoopbackHttpServer server_;
};

std::string git_blob_sha1(const std::string& content);

}  // namespace mirelo::testing
