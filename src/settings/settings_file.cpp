#include "settings/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/private_files.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error_number) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error_number));
}

// Temporary files are "settings." + a unique part + ".tmp"; the start-up clean-up relies on it.
const platform::PrivateTempName& settings_temp_name() {
    static const platform::PrivateTempName name{"settings.", ".tmp"};
    return name;
}

std::runtime_error too_large(const fs::path& file) {
    return std::runtime_error(file.string() + " is larger than " +
                              std::to_string(MAX_SETTINGS_FILE_BYTES / (1024 * 1024)) + " MiB");
}

// Local date and time for file names: no characters that a file system may refuse.
std::string local_time_stamp() {
    const std::tm local = platform::local_time(std::time(nullptr));
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, length);
}

using Descriptor = platform::FileDescriptor;

void write_all(Descriptor fd, const std::string& text, const fs::path& path) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // One call may write only part of the data, so the loop moves on by what was accepted
        // until nothing is left.
        const auto written = platform::write_to_file(fd, data, left);
        if (written < 0) {
            // A signal interrupted the call before it wrote anything; the same bytes are tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path, errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Closes a descriptor when the scope ends, on every path.
class DescriptorCloser {
  public:
    explicit DescriptorCloser(Descriptor fd) : fd_(fd) {}
    ~DescriptorCloser() { platform::close_file(fd_); }
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;

  private:
    Descriptor fd_;
};

// Calls `chunk(data, size)` for the bytes of `fd`, at most `limit` + 1 of them in all.
template <typename Chunk>
std::uintmax_t read_chunks(Descriptor fd, const fs::path& file, std::uintmax_t limit, Chunk chunk) {
    char buffer[64 * 1024];
    std::uintmax_t total = 0;
    // Reading goes on while the total equals the limit, so a file of exactly `limit` bytes is read
    // to its end, and a result above `limit` tells the caller that the file is too long.
    while (total <= limit) {
        const long long got = platform::read_from_file(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", file, errno);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::uintmax_t>(got);
        chunk(buffer, static_cast<std::size_t>(got));
    }
    return total;
}

}  // namespace

std::string read_settings_text(const std::filesystem::path& file) {
    int error_number = 0;
    const Descriptor fd = platform::open_for_reading(file, error_number);
    if (fd < 0) {
        fail("cannot open", file, error_number);
    }
    DescriptorCloser closer(fd);
    std::uintmax_t size = 0;
    if (!platform::regular_file_size(fd, size)) {
        throw std::runtime_error(file.string() + " is not a regular file");
    }
    // Checked before the reserve below, so an oversized file costs no memory.
    if (size > MAX_SETTINGS_FILE_BYTES) {
        throw too_large(file);
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    // The file may have grown since it was measured.
    const std::uintmax_t total =
        read_chunks(fd, file, MAX_SETTINGS_FILE_BYTES,
                    [&](const char* data, std::size_t count) { text.append(data, count); });
    if (total > MAX_SETTINGS_FILE_BYTES) {
        throw too_large(file);
    }
    return text;
}

namespace {

using Json = nlohmann::ordered_json;
// The members of an object in their order: ordered_json's own lookup walks them one by one.
using Members = Json::object_t::Container;

Members& members_of(Json& object) {
    return object.get_ref<Json::object_t&>();
}

// The parser's message names the place of a fault and then quotes what it read there ("; last
// read: '...'"), which may be part of an API key the file holds in clear: the message goes into
// the log, so the quote is left out, and with it whatever follows it.
std::string without_quoted_text(const std::string& message) {
    const std::size_t quote = message.find("; last read:");
    if (quote == std::string::npos) {
        return message;
    }
    return message.substr(0, quote) + " (the text read there is not quoted)";
}

// Why a class: ordered_json's own parser finds the place of each member by walking the members
// before it, so an object of n members costs n²/2 comparisons (a 1.7 MB file of 100,000 keys
// took most of a minute). This builder keeps an index of each open object's names beside it and
// appends or replaces in constant time; the result is the same value, a repeated name keeping
// its first place and its last value. It also refuses nesting beyond the limit before it is
// built.
class OrderedJsonBuilder {
  public:
    Json take() { return std::move(root_); }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(value); }
    bool string(std::string& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Open& object = open_.back();
        Members& members = members_of(*object.value);
        const auto [place, added] = object.names.try_emplace(name, members.size());
        if (added) {
            members.emplace_back(std::move(name), nullptr);
        }
        member_ = &members[place->second].second;
        return true;
    }

    template <typename Failure>
    bool parse_error(std::size_t, const std::string&, const Failure& failure) {
        throw std::runtime_error(without_quoted_text(failure.what()));
    }

  private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> names;  // objects: each member's place
    };

    // Where the next value goes. Only the innermost open container ever grows, so the
    // addresses kept for the containers around it stay valid.
    Json* slot() {
        if (open_.empty()) {
            return &root_;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            container.push_back(nullptr);
            return &container.back();
        }
        return member_;
    }
    template <typename Value>
    bool put(Value&& value) {
        *slot() = Json(std::forward<Value>(value));
        return true;
    }
    bool open(Json empty) {
        if (open_.size() >= static_cast<std::size_t>(MAX_SETTINGS_NESTING)) {
            throw std::runtime_error("the settings nest deeper than " +
                                     std::to_string(MAX_SETTINGS_NESTING) + " levels");
        }
        Json* value = slot();
        *value = std::move(empty);
        open_.push_back({value, {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Open> open_;
    Json* member_ = nullptr;
};

}  // namespace

nlohmann::ordered_json parse_settings_text(const std::string& text) {
    OrderedJsonBuilder builder;
    Json::sax_parse(text, &builder);
    return builder.take();
}

void merge_members(nlohmann::ordered_json& into, const nlohmann::ordered_json& from,
                   const std::function<bool(const std::string&)>& skip) {
    Members& members = members_of(into);
    std::unordered_map<std::string, std::size_t> places;
    places.reserve(members.size() + from.size());
    for (std::size_t place = 0; place < members.size(); ++place) {
        places.emplace(members[place].first, place);
    }
    for (const auto& [name, value] : from.items()) {
        if (skip && skip(name)) {
            continue;
        }
        const auto [place, added] = places.try_emplace(name, members.size());
        if (added) {
            members.emplace_back(name, value);
        } else {
            members[place->second].second = value;
        }
    }
}

void refuse_unreadable_size(std::uintmax_t bytes) {
    if (bytes > MAX_SETTINGS_FILE_BYTES) {
        throw std::runtime_error("the settings would take " + std::to_string(bytes) +
                                 " bytes, more than the " +
                                 std::to_string(MAX_SETTINGS_FILE_BYTES / (1024 * 1024)) +
                                 " MiB a start reads; the file was left as it was");
    }
}

std::filesystem::path final_target_of(const std::filesystem::path& file) {
    constexpr int MAX_LINKS = 40;  // as the system's own limit for one path
    fs::path path = file;
    // Hop 0 looks at `file` itself, so a chain of up to 40 links is resolved and a loop ends in
    // the exception below.
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        std::error_code error;
        // symlink_status does not follow the link. A path that does not exist is no link either
        // and is returned as it is, so a save can create it.
        if (!fs::is_symlink(fs::symlink_status(path, error))) {
            return path;
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            throw std::runtime_error("cannot read the link " + path.string() + ": " +
                                     error.message());
        }
        // A relative target counts from the link's own directory: /a/settings.json pointing to
        // ../b/s.json becomes /a/../b/s.json.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    throw std::runtime_error(file.string() + ": too many levels of symbolic links");
}

std::optional<std::filesystem::path> keep_broken_copy(const std::filesystem::path& file) {
    int error_number = 0;
    const Descriptor in = platform::open_for_reading(file, error_number);
    if (in < 0) {
        if (error_number == ENOENT) {
            return std::nullopt;
        }
        fail("cannot open", file, error_number);
    }
    DescriptorCloser close_in(in);
    std::uintmax_t size = 0;
    if (!platform::regular_file_size(in, size)) {
        return std::nullopt;
    }
    const std::string base = file.filename().string() + ".broken-" + local_time_stamp();
    fs::path copy;
    Descriptor out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        copy = file.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        out = platform::create_new_private_file(copy, error_number);
        if (out < 0 && error_number != EEXIST) {
            fail("cannot create", copy, error_number);
        }
    }
    if (out < 0) {
        fail("cannot create", copy, EEXIST);
    }
    // A copy that is not whole is no copy: it goes on every path that fails.
    const auto remove_copy = [&copy] {
        std::error_code ignored;
        fs::remove(copy, ignored);
    };
    try {
        read_chunks(in, file, static_cast<std::uintmax_t>(-1) - 1,
                    [&](const char* data, std::size_t count) {
                        write_all(out, std::string(data, count), copy);
                    });
        if (platform::sync_file(out) != 0) {
            fail("cannot sync", copy, errno);
        }
    } catch (...) {
        platform::close_file(out);
        remove_copy();
        throw;
    }
    if (platform::close_file(out) != 0) {
        const int error_number = errno;
        remove_copy();
        fail("cannot close", copy, error_number);
    }
    return copy;
}

namespace {

// Whether the file's bytes hold `text`; a read that fails counts as no. Read in pieces that
// overlap by the text's length, so a copy of any size costs a bounded buffer.
bool file_holds(const fs::path& path, const std::string& text) {
    int error_number = 0;
    const Descriptor fd = platform::open_for_reading(path, error_number);
    if (fd < 0) {
        return false;
    }
    DescriptorCloser closer(fd);
    std::string window;
    bool found = false;
    try {
        read_chunks(fd, path, static_cast<std::uintmax_t>(-1) - 1,
                    [&](const char* data, std::size_t count) {
                        if (found) {
                            return;
                        }
                        window.append(data, count);
                        found = window.find(text) != std::string::npos;
                        if (window.size() > text.size()) {
                            window.erase(0, window.size() - text.size());
                        }
                    });
    } catch (const std::exception&) {
        return false;
    }
    return found;
}

}  // namespace

std::vector<std::filesystem::path> broken_copies_holding(const std::filesystem::path& file,
                                                         const std::string& text) {
    std::vector<fs::path> holding;
    if (text.empty()) {
        return holding;
    }
    const std::string prefix = file.filename().string() + ".broken-";
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (path.filename().string().rfind(prefix, 0) == 0 && platform::is_own_regular_file(path) &&
            file_holds(path, text)) {
            holding.push_back(path);
        }
    }
    std::sort(holding.begin(), holding.end());
    return holding;
}

std::vector<std::filesystem::path> remove_stale_temporary_files(const std::filesystem::path& dir) {
    return platform::remove_stale_private_temporaries(dir, settings_temp_name());
}

std::string serialize_settings(const nlohmann::ordered_json& settings, bool crlf_line_ends) {
    // The final false keeps non-ASCII characters unescaped; dump throws when a string is not valid
    // UTF-8.
    const std::string text = settings.dump(2, ' ', false);
    if (!crlf_line_ends) {
        return text;
    }
    // Line breaks inside texts are escaped, so every raw '\n' is a line end of the layout.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text) {
    platform::write_private_file_atomically(file, text, settings_temp_name());
}

}  // namespace mirelo
