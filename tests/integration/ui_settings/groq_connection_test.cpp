// The "接続確認" button against a real HTTP server on loopback: the settings name the server as
// the Groq base address (groq_base_url), and the check the controller builds sends the list-models
// request with the typed key.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/settings_window_parts.h"
#include "support/http/loopback_http_server.h"
#include "support/settings_window_fakes.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;

class GroqConnectionTest : public SettingsWindowTest {
  protected:
    // The base SetUp runs before the address is written, because store_ comes from the base class.
    // server_ is a member, so it already exists here and can give its URL.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        ASSERT_TRUE(store_->batch_update({{"groq_base_url", server_.url("/openai/v1")}}).ok);
    }
    // The real check (the stt module's list-models request), the rest faked.
    std::unique_ptr<SettingsWindow> make_checking_window() {
        // Only the connection check is swapped in. It is built from the store, so a test that
        // wants another groq_base_url writes it before calling this, as the no-server test does.
        auto s = services();
        s.groq_check = create_groq_connection_check(*store_);
        return make_window(std::move(s));
    }
    // The button doubles as the completion signal: it is disabled while a check runs and enabled
    // again with the result. qWaitFor keeps processing events, which lets the result reach the
    // window. Call it after the click, since an idle window satisfies it at once.
    static bool wait_until_idle(SettingsWindow& window) {
        return QTest::qWaitFor([&window] { return window.groq_test_btn->isEnabled(); }, 15000);
    }

    LoopbackHttpServer server_;
};

TEST_F(GroqConnectionTest, AnEmptyOrBlankKeySendsNothing) {
    auto window = make_checking_window();
    for (const char* typed : {"", "   "}) {
        window->groq_key_input->setText(QString::fromLatin1(typed));
        window->groq_test_btn->click();
        // Read straight after the click with no wait, so the refusal has to happen inside the
        // click handler.
        EXPECT_EQ(window->groq_test_label->text(), QStringLiteral("❌ APIキーを入力してください"));
        EXPECT_TRUE(window->groq_test_label->styleSheet().contains(QStringLiteral("#f87171")));
        EXPECT_TRUE(window->groq_test_btn->isEnabled());
    }
    // Gives a request sent by mistake time to arrive; a zero count taken at once would prove
    // little.
    QTest::qWait(100);
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(GroqConnectionTest, AnAcceptedKeyShowsConnectionOk) {
    // The delay keeps the check pending while the in-progress text and the disabled button are
    // looked at.
    server_.enqueue({.status = 200, .body = R"({"object":"list","data":[]})", .delay = 300ms});
    auto window = make_checking_window();
    window->groq_key_input->setText(QStringLiteral("  gsk_typed  "));
    window->groq_test_btn->click();
    EXPECT_EQ(window->groq_test_label->text(), QStringLiteral("確認中..."));
    EXPECT_FALSE(window->groq_test_btn->isEnabled()) << "one test at a time";

    ASSERT_TRUE(wait_until_idle(*window));
    EXPECT_EQ(window->groq_test_label->text(), QStringLiteral("✓ 接続OK！"));
    const auto requests = server_.requests();
    // An ASSERT, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The base path /openai/v1 from SetUp with /models appended.
    EXPECT_EQ(requests[0].path, "/openai/v1/models");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer gsk_typed") << "the key is trimmed";
    EXPECT_EQ(store_->get("groq_api_key"), "") << "the test stores nothing";
}

TEST_F(GroqConnectionTest, ARejectedKeyShowsTheFailureAndLogsTheReason) {
    server_.enqueue({.status = 401, .body = R"({"error":{"message":"Invalid API Key"}})"});
    // In place before the click, so the line logged on failure falls inside the capture.
    LogCapture log({"settings_window"});
    auto window = make_checking_window();
    window->groq_key_input->setText(QStringLiteral("gsk_wrong"));
    window->groq_test_btn->click();
    ASSERT_TRUE(wait_until_idle(*window));
    // The first line of the label is advice chosen by the kind of failure; the second joins the
    // status code with error.message from the response body.
    EXPECT_EQ(window->groq_test_label->text(),
              QStringLiteral("❌ 接続失敗: APIキーが無効です\nError code: 401 - Invalid API Key"))
        << "what to do, then why the service refused";
    EXPECT_NE(log.text().find("Groq connection test failed: Error code: 401"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("gsk_wrong"), std::string::npos) << "the key is never logged";
}

TEST_F(GroqConnectionTest, ABusyServiceIsNamedWithItsDecodedMessage) {
    // Answered three times: the check retries a busy service twice.
    for (int i = 0; i < 3; ++i) {
        server_.enqueue({.status = 503,
                         .body = R"({"error":{"message":"\u6df7\u96d1\u3057\u3066\u3044)"
                                 R"(\u307e\u3059"}})"});
    }
    auto window = make_checking_window();
    window->groq_key_input->setText(QStringLiteral("gsk_busy"));
    window->groq_test_btn->click();
    ASSERT_TRUE(wait_until_idle(*window));
    EXPECT_EQ(
        window->groq_test_label->text(),
        QStringLiteral("❌ 接続失敗: サービスが混雑しています\nError code: 503 - 混雑しています"));
}

TEST_F(GroqConnectionTest, NoServerAtTheAddressReadsAsNoNetwork) {
    // A port nothing listens on: the connection is refused at once.
    ASSERT_TRUE(store_->batch_update({{"groq_base_url", "http://127.0.0.1:1/openai/v1"}}).ok);
    auto window = make_checking_window();
    window->groq_key_input->setText(QStringLiteral("gsk_offline"));
    window->groq_test_btn->click();
    ASSERT_TRUE(wait_until_idle(*window));
    EXPECT_EQ(window->groq_test_label->text(),
              QStringLiteral("❌ 接続失敗: ネットワークに接続できません\nConnection error."));
}

TEST_F(GroqConnectionTest, AResultAfterTheWindowWasDestroyedIsDropped) {
    server_.enqueue({.status = 200, .body = "{}", .delay = 300ms});
    auto window = make_checking_window();
    window->groq_key_input->setText(QStringLiteral("gsk_late"));
    window->groq_test_btn->click();
    // Waits until the request has reached the server, so the window is destroyed with a check
    // really in flight and not before it began.
    ASSERT_TRUE(server_.wait_for_requests(1, 5s));
    window.reset();
    // 800 ms outlasts the 300 ms answer, and qWait processes events, so a late delivery would
    // happen here. The test passes by getting through this without a crash.
    QTest::qWait(800);  // the worker's answer arrives for a window that is gone
    SUCCEED();
}

}  // namespace
}  // namespace mirelo::testing
