// The display check made before the Qt application: the platform Qt would pick, against the X
// server of the test rig and Wayland sockets that exist or not.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/display.h"
#include "support/x11_display.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

// Checks platform::missing_display_reason() by rewriting the process environment row by row and
// comparing the returned text, where an empty text means that a display is usable.
// DisplayEnvironment owns the variables listed here: it remembers their values on construction,
// apply() replaces them as a set, and its destructor puts the remembered values back. The Wayland
// rows rest on a socket file that make_socket() leaves in a temporary runtime directory. The rows
// that need a working X server borrow the DISPLAY that was set before the first row ran.
const char* const VARIABLES[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                 "XDG_RUNTIME_DIR"};

// Sets exactly the given variables of VARIABLES for the test and restores them afterwards.
class DisplayEnvironment {
  public:
    DisplayEnvironment() {
        for (const char* name : VARIABLES) {
            if (const char* value = std::getenv(name)) {
                saved_[name] = value;
            }
        }
    }
    ~DisplayEnvironment() { apply(saved_); }
    // A variable missing from the map is unset, not left alone, so a row cannot inherit a value
    // from the row before it. An empty map clears the whole set.
    void apply(const std::map<std::string, std::string>& values) const {
        for (const char* name : VARIABLES) {
            auto it = values.find(name);
            if (it == values.end()) {
                ::unsetenv(name);
            } else {
                ::setenv(name, it->second.c_str(), 1);
            }
        }
    }
    // Gives the value from before the first apply(), which getenv can no longer tell once a row
    // has run. nullopt means the variable was unset; one set to an empty text comes back as an
    // empty string.
    std::optional<std::string> saved(const char* name) const {
        auto it = saved_.find(name);
        return it == saved_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

  private:
    std::map<std::string, std::string> saved_;
};

// A listening Unix socket where a compositor's would be.
void make_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy leaves out the last byte, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // bind creates the socket file and fails when the path already exists, which is why the test
    // empties its directory first.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // the socket file stays
}

TEST(DisplayCheck, FollowsThePlatformQtWouldPick) {
    const fs::path runtime = fs::path(::testing::TempDir()) / "mirelo_display_check";
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    make_socket(runtime / "wayland-test");
    const std::string absolute_socket = (runtime / "wayland-test").string();
    // Lies in a directory that exists, so only the socket itself is missing.
    const std::string missing_socket = (runtime / "wayland-missing").string();

    DisplayEnvironment environment;
    const std::optional<std::string> rig_display = environment.saved("DISPLAY");
    struct Case {
        const char* name;
        bool needs_x;  // uses the rig's X server as DISPLAY
        std::map<std::string, std::string> variables;
        std::string reason;  // empty: usable
    };
    const std::string rt = runtime.string();
    const std::string bad_x = ":31999";
    // Rows without QT_QPA_PLATFORM test the default choice: its message gives the Wayland reason
    // first, then the X reason after a semicolon. A row that names one platform gets that
    // platform's reason alone, as xcb with :31999 shows.
    const Case cases[] = {
        {"nothing set names no display",
         false,
         {},
         "no usable display: WAYLAND_DISPLAY is not set; DISPLAY is not set"},
        {"offscreen needs none", false, {{"QT_QPA_PLATFORM", "offscreen"}}, ""},
        {"offscreen with options needs none",
         false,
         {{"QT_QPA_PLATFORM", "offscreen:size=800x600"}},
         ""},
        {"an X display that does not answer",
         false,
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", bad_x}},
         "no usable display: the X display \":31999\" cannot be opened"},
        {"the default platform with a dead X display",
         false,
         {{"DISPLAY", bad_x}},
         "no usable display: WAYLAND_DISPLAY is not set; the X display \":31999\" cannot be "
         "opened"},
        {"a Wayland socket that exists counts",
         false,
         {{"WAYLAND_DISPLAY", "wayland-test"}, {"XDG_RUNTIME_DIR", rt}},
         ""},
        {"an absolute Wayland socket counts",
         false,
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", absolute_socket}},
         ""},
        {"a Wayland socket that does not exist",
         false,
         {{"QT_QPA_PLATFORM", "wayland"},
          {"WAYLAND_DISPLAY", "wayland-missing"},
          {"XDG_RUNTIME_DIR", rt}},
         "no usable display: the Wayland display \"wayland-missing\" does not exist (" +
             missing_socket + ")"},
        {"a relative Wayland name without a runtime directory",
         false,
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-test"}},
         "no usable display: the Wayland display \"wayland-test\" needs XDG_RUNTIME_DIR, which is "
         "not set"},
        {"the rig's X server answers", true, {{"QT_QPA_PLATFORM", "xcb"}}, ""},
        {"a fallback list takes X when Wayland is missing",
         true,
         {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", missing_socket}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the rows are const and the rig's DISPLAY is known only at run time.
        std::map<std::string, std::string> variables = c.variables;
        if (c.needs_x) {
            if (!rig_display) {
                continue;  // no rig X server: the other rows still run
            }
            variables["DISPLAY"] = *rig_display;
        }
        environment.apply(variables);
        EXPECT_EQ(platform::missing_display_reason(), c.reason);
    }
    fs::remove_all(runtime);
}

}  // namespace
}  // namespace mirelo::testing
