// The resend from the status window's error state and from the tray menu.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include "../history/history_test_support.h"
#include "support/fake_secret_store.h"
#include "ui/history_window.h"
#include "ui/tray_app.h"

namespace mirelo {
namespace {

// Follows an offer through its life: ignored without an error, shown after one, used up by a
// click, and then made again with another id and taken through the text.
TEST(ResendOfferTest, TheErrorStateOffersTheResendThroughTheButtonAndTheText) {
    StatusWindow window;
    std::vector<QString> requested;
    window.on_resend_requested = [&](const QString& id) { requested.push_back(id); };

    window.offer_resend(QStringLiteral("20261221-101010-1"));
    EXPECT_TRUE(window.resend_button->isHidden()) << "only an error state offers it";

    window.set_error(QStringLiteral("Error code: 503 - Service Unavailable"));
    // The offer has to follow set_error, because entering a state withdraws whatever was offered
    // before.
    window.offer_resend(QStringLiteral("20261221-101010-1"));
    EXPECT_FALSE(window.resend_button->isHidden());
    EXPECT_EQ(window.resend_button->text(), QStringLiteral("再送信"));
    // Without a focus policy the button takes no keyboard focus when it is clicked.
    EXPECT_EQ(window.resend_button->focusPolicy(), Qt::NoFocus);
    // One pending timer must remain, with the offer's interval. A second one would hide the window
    // on its own schedule while the offer still stands.
    ASSERT_EQ(window.pending_hides().size(), 1u);
    EXPECT_EQ(window.pending_hides()[0]->interval(), StatusWindow::RESEND_OFFER_HIDE_MS);

    QTest::mouseClick(window.resend_button, Qt::LeftButton);
    EXPECT_EQ(requested, std::vector<QString>{QStringLiteral("20261221-101010-1")});
    EXPECT_TRUE(window.resend_button->isHidden()) << "an offer is taken once";

    window.set_error(QStringLiteral("Error code: 503"));
    window.offer_resend(QStringLiteral("20261221-101010-2"));
    // The new id tells this request from the first, so a label click that sent the old offer again
    // would fail.
    QTest::mouseClick(window.status_label, Qt::LeftButton);
    EXPECT_EQ(requested.back(), QStringLiteral("20261221-101010-2"));
}

// Each state is applied to a fresh window holding an offer. The last one is another error, which
// shows that an offer belongs to the error it followed and not to the error state in general.
TEST(ResendOfferTest, AnyLaterStateWithdrawsTheOffer) {
    const std::vector<std::function<void(StatusWindow&)>> later = {
        [](StatusWindow& w) { w.set_recording(); },
        [](StatusWindow& w) { w.set_processing(); },
        [](StatusWindow& w) { w.set_resending(); },
        [](StatusWindow& w) { w.set_done(); },
        [](StatusWindow& w) { w.set_idle(); },
        [](StatusWindow& w) { w.set_error(QStringLiteral("録音が短すぎます")); }};
    for (std::size_t i = 0; i < later.size(); ++i) {
        SCOPED_TRACE(i);
        StatusWindow window;
        window.set_error(QStringLiteral("Error code: 503"));
        window.offer_resend(QStringLiteral("x"));
        later[i](window);
        EXPECT_TRUE(window.resend_button->isHidden());
        // The stored id must be cleared too: a click on the text can also send it, so hiding the
        // button would not be enough.
        EXPECT_TRUE(window.offered_resend().isEmpty());
    }
}

// A resend has no recording phase that would have brought the window up, so set_resending must
// show it as well as set the label.
TEST(ResendOfferTest, AResendShowsTheWindowInItsProcessingState) {
    StatusWindow window;
    window.set_resending();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.status_label->text(), QStringLiteral("処理中..."));
    window.hide();
}

// Connects a tray to a real history in a temporary folder, with a fake store for secrets. Resend
// requests are collected instead of carried out.
class TrayHistoryTest : public ::testing::Test {
  protected:
    TrayHistoryTest()
        : settings_(std::make_shared<testing::FakeSecretStore>(), folder_.path()),
          history_(folder_.path(), settings_) {
        history_.load();
        // The downcast is valid only if the test program created a QApplication and not a plain
        // QCoreApplication.
        tray_ = std::make_unique<TrayApp>(*static_cast<QApplication*>(QCoreApplication::instance()),
                                          settings_, "Fake", StatusSources{},
                                          folder_.path() / "no-resources");
        // The tray gets a plain pointer, so the history must outlive it; history_ is declared
        // before tray_ and is therefore destroyed after it.
        tray_->history = &history_;
        tray_->on_resend = [this](const std::string& id,
                                  std::optional<platform::FocusTarget> target) {
            resent_.push_back(id);
            targets_.push_back(target);
        };
    }
    ~TrayHistoryTest() override {
        // The window is deleted here because the destructor body runs before the members go, while
        // the history it shows still exists. Tests that did not open it have nothing to delete.
        if (tray_->history_window) {
            delete tray_->history_window.data();
        }
    }
    // Two steps, as a recording is first kept and then marked. Where a test speaks of the newest,
    // it means the one from the later call.
    std::string failed_take(const char* error) {
        const std::string id = history_.keep(testing::sample_wav(100), TakeInfo{1.0, "Mic", "E"});
        history_.mark_failed(id, error);
        return id;
    }

    testing::TempFolder folder_;
    SettingsManager settings_;
    HistoryStore history_;
    std::unique_ptr<TrayApp> tray_;
    std::vector<std::string> resent_;
    // Runs parallel to resent_: one request adds to both, so equal indexes belong together.
    std::vector<std::optional<platform::FocusTarget>> targets_;
};

// The tests call _on_history_changed themselves after changing the history, and the menu entry
// follows at that point. Two failures are made so that resending the older one would be noticed.
TEST_F(TrayHistoryTest, TheLastRecordingEntryAppearsWhileAFailedOneExistsAndResendsTheNewest) {
    tray_->_on_history_changed();
    EXPECT_FALSE(tray_->resend_action->isVisible());

    failed_take("Error code: 500");
    const std::string newest = failed_take("Error code: 503");
    tray_->_on_history_changed();
    EXPECT_TRUE(tray_->resend_action->isVisible());

    tray_->resend_action->trigger();
    EXPECT_EQ(resent_, std::vector<std::string>{newest});
    // The menu passes no target, unlike the history window.
    EXPECT_EQ(targets_.at(0), std::nullopt) << "pastes where the focus is now";

    history_.clear();
    tray_->_on_history_changed();
    EXPECT_FALSE(tray_->resend_action->isVisible());
}

TEST_F(TrayHistoryTest, TheHistoryEntryOpensOneWindowThatFollowsTheHistory) {
    tray_->history_action->trigger();
    ASSERT_TRUE(tray_->history_window);
    EXPECT_TRUE(tray_->history_window->isVisible());
    EXPECT_TRUE(tray_->history_window->rows().empty());
    // Kept as a raw pointer to compare identity later; a second window would have another address.
    HistoryWindow* first = tray_->history_window;

    const std::string id = failed_take("Error code: 503");
    tray_->_on_history_changed();
    // The open window has to pick up the new take through the tray's notification, without being
    // reopened.
    ASSERT_EQ(first->rows().size(), 1u);
    EXPECT_EQ(first->rows()[0].id, id);

    tray_->show_history();
    EXPECT_EQ(tray_->history_window.data(), first) << "the open window comes to the front";
    first->rows()[0].resend_btn->click();
    EXPECT_EQ(resent_, std::vector<std::string>{id});
    // Checks that a target is passed, not which one, since it depends on where the focus was when
    // the window opened.
    ASSERT_TRUE(targets_.at(0).has_value()) << "the window's own target, never 'now'";
}

}  // namespace
}  // namespace mirelo
