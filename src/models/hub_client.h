#pragma once
// The model hub over HTTP(S): what it says about a file of a repository (its size and the
// checksum it keeps for it) and the file itself, resumed from an offset with a Range request.
// libcurl does the transfer; it reads the proxy variables (https_proxy, HTTPS_PROXY, all_proxy,
// no_proxy, ...) itself, and nothing here overrides them. Failures are ModelDownloadErrors with
// the user's message.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mirelo::models {

// The hub's address: `configured` when set, else $HF_ENDPOINT, else https://huggingface.co;
// without a trailing slash.
std::string hub_endpoint(const std::string& configured);

struct HubFileInfo {
    std::uint64_t size = 0;
    std::string sha256;    // 64 hex digits: the checksum of a large (LFS) file, when announced
    std::string git_sha1;  // 40 hex digits: the git object id of a small file, when announced
};

// Where a downloaded file's bytes go.
class DownloadTarget {
  public:
    virtual ~DownloadTarget() = default;
    // The server sends the file from its start: what the target holds is dropped.
    virtual void restart() = 0;
    // Throws FileWriteError when the bytes cannot be kept.
    virtual void append(const char* data, std::size_t size) = 0;
    // The bytes received by this transfer so far (after a restart, from the file's start).
    virtual void received(std::uint64_t bytes) = 0;
};

enum class TransferResult {
    complete,     // the server sent the file to its end
    start_again,  // the server cannot resume from that offset: fetch the whole file
};

class HubClient {
  public:
    // `cancel`, when set by another thread, ends a transfer with Kind::cancelled.
    HubClient(std::string endpoint, const std::atomic<bool>* cancel);

    // https://huggingface.co/<repo>/resolve/main/<file>
    std::string file_url(const std::string& repo, const std::string& file) const;
    // The size and checksum of the file, from a HEAD request (for a file kept in LFS the hub
    // names them in X-Linked-Size and X-Linked-ETag, else in Content-Length and ETag).
    HubFileInfo file_info(const std::string& repo, const std::string& file);
    // The file's bytes from `offset` on, into `target` (from its start when the server sends
    // the whole file instead).
    TransferResult download(const std::string& repo, const std::string& file, std::uint64_t offset,
                            DownloadTarget& target);

  private:
    std::string endpoint_;
    const std::atomic<bool>* cancel_;
};

}  // namespace mirelo::models
