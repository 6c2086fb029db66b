/*
 * Gives every logger made by logger_named the same dist sink, so replacing that sink's children
 * redirects loggers already handed out as well as later ones. install_provisional_logging supplies
 * the first children, a console sink and the early line buffer. The console writes through the
 * formatter built here, whose two custom flags print the level name and the bounded message. The
 * buffer keeps messages unformatted until take() hands them over.
 */
#include "base/logging.h"

#include "base/logging_internal.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace mirelo {
namespace {

// WORKAROUND: spdlog spells its level names "info", "warning" ...; the program's lines carry
// DEBUG, INFO, WARNING, ERROR and CRITICAL.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view text = level_text(msg.level);
        dest.append(text.data(), text.data() + text.size());
    }
    // The pattern formatter clones its custom flags whenever it is cloned itself, for example when
    // one formatter is set on several sinks.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }

  private:
    static std::string_view level_text(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::warn:
                return "WARNING";
            case spdlog::level::err:
                return "ERROR";
            case spdlog::level::critical:
                return "CRITICAL";
            default:
                return "NOTSET";
        }
    }
};

constexpr std::string_view CUT_MARK = "…";

// The message, cut to the limit, so a huge value costs the log at most one bounded line.
class BoundedMessageFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view message(msg.payload.data(), msg.payload.size());
        const std::size_t kept = kept_message_bytes(message);
        dest.append(message.data(), message.data() + kept);
        if (kept < message.size()) {
            dest.append(CUT_MARK.data(), CUT_MARK.data() + CUT_MARK.size());
        }
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<BoundedMessageFlag>();
    }
};

bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Built on first use, so a Logger constructed during static initialisation finds it ready.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_log_destinations() {
    static auto sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sinks;
}

std::size_t kept_message_bytes(std::string_view message) {
    if (message.size() <= LOG_MESSAGE_LIMIT) {
        return message.size();
    }
    // The mark takes three bytes in UTF-8, so the cut starts at 16381. If a three-byte character
    // begins at 16380, message[16381] is a continuation byte and the cut moves back to 16380.
    std::size_t cut = LOG_MESSAGE_LIMIT - CUT_MARK.size();
    // Never inside a character: back up to the first byte of the one that would be split.
    while (cut > 0 && is_utf8_continuation(message[cut])) {
        --cut;
    }
    return cut;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // Both flags must be registered before set_pattern, which compiles the pattern and looks them
    // up there.
    formatter->add_flag<UpperLevelFlag>('*');
    formatter->add_flag<BoundedMessageFlag>('&');
    // Milliseconds, so the lines of one dictation show where its time went.
    formatter->set_pattern("%Y-%m-%d %H:%M:%S.%e [%*] %n: %&");
    return formatter;
}

EarlyLineBuffer::Kept EarlyLineBuffer::take() {
    // This is the base sink's mutex, which its log() already holds around sink_it_; hence the lock
    // is taken here but not there.
    std::lock_guard lock(mutex_);
    Kept taken = std::move(kept_);
    // Moving copies the plain left_out counter, so it needs this reset to start again at zero.
    kept_ = Kept{};
    bytes_ = 0;
    return taken;
}

void EarlyLineBuffer::sink_it_(const spdlog::details::log_msg& msg) {
    // One byte past the limit is enough for the line formatter to cut and mark it later, so a
    // huge message is not held whole until then.
    spdlog::details::log_msg bounded = msg;
    // 16385 bytes still exceed the limit, so kept_message_bytes later finds the same cut as in the
    // whole message.
    bounded.payload = spdlog::string_view_t(msg.payload.data(),
                                            std::min(msg.payload.size(), LOG_MESSAGE_LIMIT + 1));
    // A refused line does not close the buffer: a shorter one may still fit afterwards. At 16385
    // bytes each, 63 lines fit and the 64th would pass 1 MiB.
    if (kept_.lines.size() >= MAX_LINES || bytes_ + bounded.payload.size() > MAX_BYTES) {
        ++kept_.left_out;
        return;
    }
    bytes_ += bounded.payload.size();
    // The stored log_msg_buffer owns a copy of the text; msg only refers to memory of the current
    // logging call.
    kept_.lines.emplace_back(bounded);
}

std::shared_ptr<EarlyLineBuffer> early_line_buffer() {
    static auto buffer = std::make_shared<EarlyLineBuffer>();
    return buffer;
}

void install_provisional_logging() {
    static std::once_flag once;
    // Later calls do nothing, so they cannot put these destinations back over ones set since.
    std::call_once(once, [] {
        auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        console->set_formatter(make_line_formatter());
        shared_log_destinations()->set_sinks({console, early_line_buffer()});
        spdlog::set_level(spdlog::level::info);
    });
}

std::shared_ptr<spdlog::logger> logger_named(const std::string& name) {
    // Held from lookup to registration: register_logger throws on a name already taken, which two
    // threads creating the same logger could otherwise cause.
    std::lock_guard lock(registry_mutex());
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto created = std::make_shared<spdlog::logger>(name, shared_log_destinations());
    // register_logger does not apply the global level, so it is copied here.
    created->set_level(spdlog::get_level());
    // Trace is the lowest level, so each line written is flushed at once.
    created->flush_on(spdlog::level::trace);
    spdlog::register_logger(created);
    return created;
}

namespace {

// "std::filesystem::__cxx11::filesystem_error" rather than the compiler's mangled name.
std::string readable_type_name(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        std::string name(demangled);
        // __cxa_demangle allocates with malloc, so the caller must free the buffer, after copying
        // the name.
        std::free(demangled);
        return name;
    }
    std::free(demangled);
#endif
    return type.name();
}

}  // namespace

std::string Logger::describe_failure(const std::exception& failure) {
    // typeid on a reference to a polymorphic class gives the dynamic type, so a std::runtime_error
    // is named as such here.
    return fmt::format("{}: {}", readable_type_name(typeid(failure)), failure.what());
}

}  // namespace mirelo
