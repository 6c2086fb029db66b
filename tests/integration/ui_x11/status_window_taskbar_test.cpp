// The status window on the real X server: panels and pagers (tint2, for one) list every mapped
// window that lacks _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER, so the window must
// carry both each time it is shown. The states are read back from the server on a connection of
// the test's own, as a panel reads them.
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <QGuiApplication>
#include <QTest>

#include "support/x11_display.h"
#include "ui/status_window.h"

#include <xcb/xcb.h>

namespace mirelo {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

class StatusWindowOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("DISPLAY");
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs the xcb platform";
        }
        connection_.reset(xcb_connect(nullptr, nullptr));
        ASSERT_EQ(xcb_connection_has_error(connection_.get()), 0);
    }

    xcb_atom_t atom(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            connection_.get(),
            xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(name.size()),
                            name.c_str()),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }

    std::string atom_name(xcb_atom_t value) {
        auto* reply = xcb_get_atom_name_reply(connection_.get(),
                                              xcb_get_atom_name(connection_.get(), value), nullptr);
        std::string name;
        if (reply != nullptr) {
            name.assign(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        }
        std::free(reply);
        return name;
    }

    // The names in the window's _NET_WM_STATE as the server holds it.
    std::set<std::string> states_of(const QWidget& window) {
        auto* reply = xcb_get_property_reply(
            connection_.get(),
            xcb_get_property(connection_.get(), 0, static_cast<xcb_window_t>(window.winId()),
                             atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 1024),
            nullptr);
        std::set<std::string> names;
        if (reply != nullptr && reply->format == 32) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
                names.insert(atom_name(values[i]));
            }
        }
        std::free(reply);
        return names;
    }

    // What a window manager does when a window is withdrawn (EWMH): its states go.
    void drop_states(const QWidget& window) {
        std::free(xcb_request_check(
            connection_.get(), xcb_delete_property_checked(
                                   connection_.get(), static_cast<xcb_window_t>(window.winId()),
                                   atom("_NET_WM_STATE"))));
    }

    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection_;
};

TEST_F(StatusWindowOnX11, StaysOutOfTaskbarsAndPagersEachTimeItIsShown) {
    StatusWindow window;
    window.set_recording();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::set<std::string> states = states_of(window);
    EXPECT_TRUE(states.count("_NET_WM_STATE_SKIP_TASKBAR")) << "no taskbar button";
    EXPECT_TRUE(states.count("_NET_WM_STATE_SKIP_PAGER")) << "not in pagers";
    EXPECT_TRUE(states.count("_NET_WM_STATE_ABOVE")) << "Qt's own state for stays-on-top is kept";

    window.hide();
    QCoreApplication::processEvents();
    drop_states(window);
    window.set_recording();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    states = states_of(window);
    EXPECT_TRUE(states.count("_NET_WM_STATE_SKIP_TASKBAR")) << "again after a withdrawal";
    EXPECT_TRUE(states.count("_NET_WM_STATE_SKIP_PAGER"));
    window.hide();
}

}  // namespace
}  // namespace mirelo
