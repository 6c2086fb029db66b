// The speech recognition engine in the settings window: the engine choice and its settings, the
// local models' list over a models folder in a temporary directory, downloads through a stepped
// installer (progress, failure, cancel, success), deleting a model, the first start's offer of
// the local engine, and the boxes that take the mouse wheel only once focused.
#include <filesystem>
#include <fstream>

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "support/settings_window_fakes.h"
#include "ui/settings_window/model_downloads.h"
#include "ui/settings_window/settings_window_host.h"

namespace mirelo::testing {
namespace {

using Edit = std::function<void(SettingsWindow&)>;
using Kind = models::ModelDownloadError::Kind;

// Reads the item's data and not its label, so the tests compare the ids used in the settings
// ("groq", "openai", "local") and stay independent of the displayed wording.
QString engine_of(const SettingsWindow& w) {
    return w.engine_combo->currentData().toString();
}

// findData() gives -1 for an id the combo does not hold, and setCurrentIndex(-1) clears the
// selection. A mistyped id therefore shows up as an empty engine in a later check, not as a
// failure here.
void choose_engine(SettingsWindow& w, const char* engine) {
    w.engine_combo->setCurrentIndex(w.engine_combo->findData(QString::fromLatin1(engine)));
}

// Megabytes are decimal here: 123 becomes 123,000,000 bytes, which the progress text then shows as
// "123 MB". The total is passed separately, so a test may use any size and need not match the
// model's real one.
models::DownloadProgress downloading(std::uint64_t done_mb, std::uint64_t total_mb,
                                     double mb_per_second, double seconds_left) {
    models::DownloadProgress progress;
    progress.stage = models::DownloadProgress::Stage::downloading;
    progress.done_bytes = done_mb * 1000 * 1000;
    progress.total_bytes = total_mb * 1000 * 1000;
    progress.bytes_per_second = mb_per_second * 1000 * 1000;
    progress.seconds_left = seconds_left;
    return progress;
}

// Answers the modal box the code under test opens next with `answer` and reports its text.
void answer_next_question(QMessageBox::StandardButton answer, QString& text) {
    // The zero timer fires once an event loop runs, and the modal box brings its own, so this has
    // to be armed before the click that opens the box. It works for one box; a second question
    // needs a second call. `text` is held by reference and must outlive the timer, and `answer`
    // must be a standard button of that box, since button() returns null for others.
    QTimer::singleShot(0, [answer, &text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr) {
            text = box->text();
            box->button(answer)->click();
        }
    });
}

class LocalEngineTest : public SettingsWindowTest {};

// --- the engine choice --------------------------------------------------------------------

TEST_F(LocalEngineTest, TheEngineChoiceTravelsToTheSettingsAndBack) {
    // One row is a full round trip: prepare the store and the models folder, open the window,
    // optionally pick an engine, save, compare the store, open a second window and compare again.
    struct Case {
        const char* name;
        Json stored;
        const char* downloaded_model;    // placed in the models folder, or none
        const char* shown;               // the engine shown on opening
        const char* chosen;              // what the user picks before the save, or none
        Json expected;                   // values stored after the save
        const char* reopened = nullptr;  // shown on reopening when not what was chosen
    };
    // The fallback row, traced: only a Groq key is stored and the user picks "openai". With no
    // OpenAI key the save writes cloud_provider "groq", so the second window shows "groq", and
    // `reopened` has to override `chosen` there.
    const Case cases[] = {
        {"ローカル writes the local backend",
         Json::object(),
         nullptr,
         "groq",
         "local",
         {{"stt_backend", "local"}, {"cloud_provider", "groq"}}},
        {"OpenAI with both keys writes the cloud backend and openai",
         {{"groq_api_key", "gsk_1"}, {"openai_api_key", "sk-1"}},
         nullptr,
         "groq",
         "openai",
         {{"stt_backend", "cloud"}, {"cloud_provider", "openai"}}},
        {"Groq after the local engine writes the cloud backend again",
         {{"stt_backend", "local"}, {"groq_api_key", "gsk_1"}},
         nullptr,
         "local",
         "groq",
         {{"stt_backend", "cloud"}, {"cloud_provider", "groq"}}},
        {"a stored openai choice with its key shows OpenAI and stays",
         {{"cloud_provider", "openai"}, {"groq_api_key", "gsk_1"}, {"openai_api_key", "sk-1"}},
         nullptr,
         "openai",
         nullptr,
         {{"stt_backend", "cloud"}, {"cloud_provider", "openai"}}},
        {"a service chosen without its key falls back to the one whose key is filled in",
         {{"groq_api_key", "gsk_1"}},
         nullptr,
         "groq",
         "openai",
         {{"stt_backend", "cloud"}, {"cloud_provider", "groq"}},
         "groq"},
        {"no key and the configured model downloaded shows the engine that runs: ローカル",
         Json::object(),
         "small-q8_0",
         "local",
         nullptr,
         {{"stt_backend", "local"}}},
        {"no key and only another model downloaded shows Groq",
         Json::object(),
         "tiny",
         "groq",
         nullptr,
         {{"stt_backend", "cloud"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so both the store and the models folder start afresh. A
        // small-q8_0 left over from the row before would make the last row open on "local" instead
        // of "groq".
        store_->reset();
        std::filesystem::remove_all(models_dir());
        // Asserted because a refused update would leave the defaults in place, and the row would
        // then test something other than what its name says.
        ASSERT_TRUE(store_->batch_update(c.stored).ok);
        if (c.downloaded_model != nullptr) {
            place_model(c.downloaded_model);
        }
        // Made after the store and the folder are ready, because the engine and the card are
        // checked straight after construction, with no refresh in between.
        auto window = make_window();
        EXPECT_EQ(engine_of(*window), QString::fromLatin1(c.shown));
        // isHidden() reads the widget's own flag, so it gives an answer although this test does
        // not call show(). isVisible() would be false for both states in a window that is not on
        // screen.
        EXPECT_EQ(window->local_card->isHidden(), std::string(c.shown) != "local")
            << "the models' card shows with ローカル only";
        if (c.chosen != nullptr) {
            choose_engine(*window, c.chosen);
            EXPECT_EQ(window->local_card->isHidden(), std::string(c.chosen) != "local");
        }
        // Saved even when the user picked nothing: such rows check that the engine shown on
        // opening is what gets stored. With an empty store and small-q8_0 downloaded, the window
        // shows "local" and the save turns that into stt_backend "local".
        window->_save_settings();
        // Checks the keys named in the row and no others. The small-q8_0 row, for example, says
        // nothing about cloud_provider.
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(store_->get(key), value) << key;
        }
        auto reopened = make_window();
        // The most specific expectation wins: `reopened` if the row has one, else the user's
        // choice, else the engine shown at first. The OpenAI row gives "openai" by its choice, the
        // "tiny" row gives "groq" by what was shown.
        const char* shown_again = c.reopened ? c.reopened : c.chosen ? c.chosen : c.shown;
        EXPECT_EQ(engine_of(*reopened), QString::fromLatin1(shown_again))
            << "the choice comes back on reopening";
    }
}

TEST_F(LocalEngineTest, ARecognitionChangeIsReportedForTheEngineAndTheModelKeys) {
    // Placed once for all rows: the loop resets the store but leaves the folder alone. The default
    // model is small-q8_0, so choosing "tiny" is a real change each time.
    place_model("tiny");
    struct Case {
        const char* name;
        Edit edit;
        bool emitted;
    };
    const Case cases[] = {
        {"nothing changed", {}, false},
        {"the engine", [](SettingsWindow& w) { choose_engine(w, "local"); }, true},
        {"the model", [](SettingsWindow& w) { w.model_row("tiny")->choose->setChecked(true); },
         true},
        {"the model file of the user's own",
         [](SettingsWindow& w) { w.local_model_path_input->setText(QStringLiteral("/m.bin")); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->reset();
        auto window = make_window();
        // Attached after construction and before the edit, so it counts whatever is emitted from
        // the edit to the end of the save. An expected 1 therefore also rules out a second signal
        // for the same change.
        QSignalSpy spy(window.get(), &SettingsWindow::settings_changed);
        // The "nothing changed" row holds an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (c.edit) {
            c.edit(*window);
        }
        window->_save_settings();
        EXPECT_EQ(spy.count(), c.emitted ? 1 : 0);
    }
}

TEST_F(LocalEngineTest, TheModelKeysReachTheFileOnlyWhenTheUserSetsThem) {
    place_model("base");
    {
        // A save with nothing edited, in a scope of its own so that this window is gone before the
        // second one is opened.
        auto window = make_window();
        window->_save_settings();
    }
    // The file is parsed directly because the store answers with a default for keys that were not
    // set, as it does for stt_backend. Only the file tells an unset key from one stored with the
    // default's value.
    std::ifstream file(settings_dir() / "settings.json");
    const Json saved = Json::parse(file);
    EXPECT_FALSE(saved.contains("local_model")) << "the program's default keeps applying";
    EXPECT_FALSE(saved.contains("local_model_path"));

    auto window = make_window();
    window->model_row("base")->choose->setChecked(true);
    // The blanks on both sides are deliberate: the stored path and the field of the reopened
    // window must both come back without them.
    window->local_model_path_input->setText(QStringLiteral("  /models/own.bin "));
    window->_save_settings();
    EXPECT_EQ(store_->get("local_model"), "base");
    EXPECT_EQ(store_->get("local_model_path"), "/models/own.bin") << "trimmed";
    auto reopened = make_window();
    EXPECT_TRUE(reopened->model_row("base")->choose->isChecked());
    EXPECT_EQ(reopened->local_model_path_input->text(), QStringLiteral("/models/own.bin"));
}

TEST_F(LocalEngineTest, AModelFileThatIsNotThereIsPointedOut) {
    const std::string own = home_ + "/own.bin";
    std::ofstream(own) << "model";
    auto window = make_window();
    EXPECT_TRUE(window->local_model_path_warning->isHidden()) << "an empty field is no error";
    // No save takes place in this test: the warning has to follow the field's text as it changes,
    // so each check comes directly after setText().
    window->local_model_path_input->setText(QString::fromStdString(home_ + "/missing.bin"));
    EXPECT_FALSE(window->local_model_path_warning->isHidden());
    EXPECT_EQ(window->local_model_path_warning->text(),
              QStringLiteral("このファイルが見つかりません。"));
    // The existing file again, with a blank on each side. The check has to trim like the save
    // does, or a path that works once stored would be reported as missing.
    window->local_model_path_input->setText(QString::fromStdString(" " + own + " "));
    EXPECT_TRUE(window->local_model_path_warning->isHidden());
}

// --- the models' list ---------------------------------------------------------------------

TEST_F(LocalEngineTest, TheListShowsEachModelsStateFromTheModelsFolder) {
    // Two sources feed the list: "tiny" is a whole file in the folder, while "base" exists only as
    // 50,000,000 bytes in the fake's record of partial downloads, shown as "50 MB". Nothing is set
    // up for the other models.
    place_model("tiny");
    (*partial_bytes_)["base"] = 50 * 1000 * 1000;
    auto window = make_window();
    ASSERT_EQ(window->model_rows.size(), models::model_catalogue().size());

    // Whether a model can be chosen depends on its file or on being the configured one, not on
    // having something to delete. "base" with its 50 MB can be deleted but not chosen; small-q8_0
    // has nothing to delete but can be chosen.
    struct Case {
        const char* model;
        const char* state;
        bool download_shown;
        const char* download_text;
        bool delete_shown;
        bool choosable;
    };
    const Case cases[] = {
        {"tiny", "ダウンロード済み", false, "ダウンロード", true, true},
        {"base", "途中まで（50 MB）", true, "再開", true, false},
        {"small", "未ダウンロード", true, "ダウンロード", false, false},
        // the configured model stays chosen although it is not there yet
        {"small-q8_0", "未ダウンロード", true, "ダウンロード", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        SettingsWindow::ModelRow* row = window->model_row(c.model);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->state_label->text(), QString::fromUtf8(c.state));
        EXPECT_EQ(!row->download_btn->isHidden(), c.download_shown);
        EXPECT_EQ(row->download_btn->text(), QString::fromUtf8(c.download_text));
        EXPECT_EQ(!row->delete_btn->isHidden(), c.delete_shown);
        EXPECT_EQ(row->choose->isEnabled(), c.choosable);
        // No download is running, so these two stay hidden in each row checked, also for "base": a
        // partial file alone does not count as progress.
        EXPECT_TRUE(row->cancel_btn->isHidden());
        EXPECT_TRUE(row->progress->isHidden());
    }

    const SettingsWindow::ModelRow* recommended = window->model_row("small-q8_0");
    // An assertion, because the next line dereferences the pointer. A model that is not
    // recommended has a null pointer here and not a hidden label, as "tiny" shows below.
    ASSERT_NE(recommended->recommended_badge, nullptr);
    EXPECT_EQ(recommended->recommended_badge->text(), QStringLiteral("推奨"));
    EXPECT_TRUE(recommended->choose->isChecked());
    EXPECT_EQ(window->model_row("tiny")->recommended_badge, nullptr);
    // Two different sizes appear: 264 MB for the model and 970 MB for what has to be fetched. The
    // offer's label is checked for the 970 MB figure.
    EXPECT_EQ(
        recommended->details_label->text(),
        QStringLiteral("サイズ 264 MB（ダウンロード 970 MB）\n日本語の誤り率 15.1 %・5 秒の音声"
                       "を約 1.5 秒で認識"));
}

// --- downloads ----------------------------------------------------------------------------

TEST_F(LocalEngineTest, ADownloadShowsItsProgressAndEndsWithTheModelThere) {
    auto window = make_window();
    // Picked in the window but not saved. The last check relies on this: after a successful
    // download the store must still say "cloud", although the combo shows the local engine.
    choose_engine(*window, "local");
    SettingsWindow::ModelRow* row = window->model_row("tiny");
    row->download_btn->click();

    // The install runs on a worker, so its start is awaited. The fake records the model's name for
    // each call, which also shows that one click starts one install.
    ASSERT_TRUE(wait_until([&] { return installer_->calls().size() == 1; }));
    EXPECT_EQ(installer_->calls().front(), "tiny");
    EXPECT_EQ(row->state_label->text(), QStringLiteral("ダウンロード中"));
    EXPECT_FALSE(row->progress->isHidden());
    EXPECT_FALSE(row->cancel_btn->isHidden());
    EXPECT_TRUE(row->download_btn->isHidden());
    // Its button stays in place but is disabled for as long as "tiny" is downloading; it is
    // checked to be enabled again at the end.
    EXPECT_FALSE(window->model_row("base")->download_btn->isEnabled()) << "one download at a time";

    // Pins the rounding. 17.4 seconds left are shown as 18, so the time is rounded up. 123 of 970
    // MB is 126.8 thousandths and the bar shows 126, so the share is cut off and not rounded.
    installer_->send(downloading(123, 970, 45, 17.4));
    ASSERT_TRUE(wait_until([&] {
        return row->progress->text() == QStringLiteral("123 MB / 970 MB・45 MB/s・残り 18 秒");
    })) << row->progress->text().toStdString();
    EXPECT_EQ(row->progress->value(), 126) << "thousandths of the whole";

    // From a minute on the time is split: 125 seconds become 2 minutes and 5 seconds.
    installer_->send(downloading(900, 970, 40, 125));
    ASSERT_TRUE(wait_until([&] {
        return row->progress->text() == QStringLiteral("900 MB / 970 MB・40 MB/s・残り 2 分 5 秒");
    })) << row->progress->text().toStdString();

    // Ends the stepped install with success and puts the model file in the folder. The new state
    // text is awaited first; the checks after it rely on the row having been refreshed.
    installer_->send(FakeInstaller::Place{});
    ASSERT_TRUE(
        wait_until([&] { return row->state_label->text() == QStringLiteral("ダウンロード済み"); }));
    EXPECT_TRUE(std::filesystem::exists(models_dir() / "ggml-tiny.bin"));
    EXPECT_TRUE(row->progress->isHidden());
    EXPECT_TRUE(row->cancel_btn->isHidden());
    EXPECT_FALSE(row->delete_btn->isHidden());
    EXPECT_TRUE(row->choose->isChecked()) << "the configured model is not there: this one is meant";
    EXPECT_TRUE(window->model_row("base")->download_btn->isEnabled());
    EXPECT_EQ(store_->get("stt_backend"), "cloud") << "the list's download saves nothing itself";
}

TEST_F(LocalEngineTest, AFailedDownloadShowsItsMessageAndCanBeStartedAgain) {
    auto window = make_window();
    SettingsWindow::ModelRow* row = window->model_row("base");
    row->download_btn->click();
    // The installer's message has to reach the label unchanged, with its own figure of 300 MB, so
    // the same string is used for sending and for comparing.
    const std::string message = "ディスクの空き容量が足りません（あと 300 MB 必要です）";
    installer_->send(FakeInstaller::Fail{Kind::disk_full, message});

    ASSERT_TRUE(wait_until([&] { return !row->message_label->isHidden(); }));
    EXPECT_EQ(row->message_label->text(), QString::fromStdString(message));
    // The colour is what tells a failure from a cancel, which uses the same label; the cancel test
    // checks that this colour is absent.
    EXPECT_TRUE(row->message_label->styleSheet().contains(QStringLiteral("#f87171")));
    EXPECT_EQ(row->state_label->text(), QStringLiteral("未ダウンロード"));
    EXPECT_TRUE(row->download_btn->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(models_dir() / "ggml-base.bin"));

    // Started again in the same window, without reopening it. The old message has to be gone as
    // soon as the click returns, before the installer gets its next step.
    row->download_btn->click();
    EXPECT_TRUE(row->message_label->isHidden()) << "a new attempt forgets the old failure";
    installer_->send(FakeInstaller::Place{});
    ASSERT_TRUE(
        wait_until([&] { return row->state_label->text() == QStringLiteral("ダウンロード済み"); }));
    EXPECT_TRUE(row->message_label->isHidden());
}

TEST_F(LocalEngineTest, CancelStopsTheDownloadAndOffersToResume) {
    auto window = make_window();
    SettingsWindow::ModelRow* row = window->model_row("small");
    row->download_btn->click();
    // Waiting for this progress to appear makes sure the cancel below hits a running download and
    // not one that has yet to start.
    installer_->send(downloading(200, 970, 50, 15));
    ASSERT_TRUE(
        wait_until([&] { return row->progress->text().startsWith(QStringLiteral("200 MB")); }));

    // What the real download keeps when it is cancelled.
    (*partial_bytes_)["small"] = 200 * 1000 * 1000;
    // Clicked after the partial bytes are recorded, because the row reads them when it refreshes
    // at the end of the download. Set later, they could be missed and the row would offer a fresh
    // download instead of resuming.
    row->cancel_btn->click();
    ASSERT_TRUE(wait_until([&] { return !row->message_label->isHidden(); }));
    EXPECT_EQ(row->message_label->text(),
              QStringLiteral("ダウンロードをキャンセルしました。続きから再開できます。"));
    EXPECT_FALSE(row->message_label->styleSheet().contains(QStringLiteral("#f87171")))
        << "a cancel is no error";
    EXPECT_EQ(row->state_label->text(), QStringLiteral("途中まで（200 MB）"));
    EXPECT_EQ(row->download_btn->text(), QStringLiteral("再開"));
    EXPECT_TRUE(row->cancel_btn->isHidden());
}

TEST_F(LocalEngineTest, AWindowOfItsOwnStopsItsDownloadWhenDestroyed) {
    // Made without a host, so the window owns its downloads and has to end them itself. Under
    // SettingsWindowHost the downloads belong to the host, and the next test expects the opposite.
    auto window = make_window();
    window->model_row("tiny")->download_btn->click();
    // Makes sure the worker is inside the install when the window goes; otherwise the test could
    // pass with a download that had not begun.
    ASSERT_TRUE(wait_until([&] { return installer_->calls().size() == 1; }));
    window.reset();  // cancels and waits for the worker; nothing is placed
    EXPECT_FALSE(std::filesystem::exists(models_dir() / "ggml-tiny.bin"));
}

TEST_F(LocalEngineTest, UnderTheTrayADownloadOutlivesItsWindow) {
    // The services are asked for through a hook because the host opens several windows here. The
    // ask_restart hook replaces the host's own modal box, which would wait for an answer nobody
    // gives.
    SettingsWindowHost::Hooks hooks;
    hooks.window_services = [this] { return services(); };
    hooks.ask_restart = [] { return false; };
    SettingsWindowHost host(*store_, std::move(hooks));
    int rebuilds = 0;
    host.on_settings_changed = [&rebuilds] { ++rebuilds; };

    host.show_settings();
    host.settings_window->model_row("tiny")->download_btn->click();
    installer_->send(downloading(30, 153, 10, 12));
    // Waits until the host's download object holds the progress. The second window is filled from
    // there, so the first one must not be closed earlier.
    ASSERT_TRUE(wait_until([&] { return host.model_downloads->progress().has_value(); }));
    host.close_window();
    // Lets the event loop finish the closing, so that running() is read after the window's own
    // cleanup has had its chance to stop the download.
    QTest::qWait(10);
    EXPECT_TRUE(host.model_downloads->running()) << "closing the window does not stop it";

    host.show_settings();
    SettingsWindow::ModelRow* row = host.settings_window->model_row("tiny");
    EXPECT_EQ(row->state_label->text(), QStringLiteral("ダウンロード中"));
    // No new step was sent since the first window closed: the text comes from the progress the
    // host kept, so a reopened window does not start empty.
    EXPECT_EQ(row->progress->text(), QStringLiteral("30 MB / 153 MB・10 MB/s・残り 12 秒"));
    host.close_window();

    // Sent with no window open, so the file, the end of the download and the notification all have
    // to come from the host's side.
    installer_->send(FakeInstaller::Place{});
    ASSERT_TRUE(wait_until([&] { return !host.model_downloads->running(); }));
    EXPECT_TRUE(std::filesystem::exists(models_dir() / "ggml-tiny.bin"));
    // Counts over the whole test: opening and closing the window twice and the progress step must
    // not add to it.
    EXPECT_EQ(rebuilds, 1) << "a model placed may change the engine the settings give";
}

TEST_F(LocalEngineTest, DeletingAsksFirstNamingTheModelAndItsSize) {
    place_model("tiny");
    auto window = make_window();
    SettingsWindow::ModelRow* row = window->model_row("tiny");

    QString question;
    // Armed before the click, because click() returns only after the box has been answered. For
    // the same reason the checks follow without waiting.
    answer_next_question(QMessageBox::No, question);
    row->delete_btn->click();
    EXPECT_TRUE(question.contains(QStringLiteral("whisper tiny（78 MB）を削除しますか？")))
        << question.toStdString();
    EXPECT_TRUE(std::filesystem::exists(models_dir() / "ggml-tiny.bin")) << "the answer was no";

    // Armed anew, as the first timer is spent. The same question comes again after a "no", and
    // this time the file goes and the row refreshes.
    answer_next_question(QMessageBox::Yes, question);
    row->delete_btn->click();
    EXPECT_FALSE(std::filesystem::exists(models_dir() / "ggml-tiny.bin"));
    EXPECT_EQ(row->state_label->text(), QStringLiteral("未ダウンロード"));
    EXPECT_TRUE(row->delete_btn->isHidden());
}

TEST_F(LocalEngineTest, AFailedDeleteShowsItsReason) {
    place_model("tiny");
    auto s = services();
    // Replaces the deletion with one that fails, before the services are handed to the window. The
    // file is left untouched, so the row must still say it is downloaded, and the exception's text
    // must appear as it stands.
    s.model_files.remove = [](const models::ModelInfo&, const std::filesystem::path&) {
        throw std::runtime_error("モデルを削除できません: 使用中です");
    };
    auto window = make_window(std::move(s));
    SettingsWindow::ModelRow* row = window->model_row("tiny");
    QString question;
    answer_next_question(QMessageBox::Yes, question);
    row->delete_btn->click();
    EXPECT_FALSE(row->message_label->isHidden());
    EXPECT_EQ(row->message_label->text(), QStringLiteral("モデルを削除できません: 使用中です"));
    EXPECT_EQ(row->state_label->text(), QStringLiteral("ダウンロード済み"));
}

// --- the first start's offer --------------------------------------------------------------

TEST_F(LocalEngineTest, TheOfferShowsOnlyWithoutAKeyAndWithoutALocalModel) {
    struct Case {
        const char* name;
        Json stored;
        const char* downloaded_model;
        bool offered;
    };
    // One of the three is enough to withhold the offer: a Groq key, an OpenAI key or the
    // configured model. It takes the absence of all of them to show it.
    const Case cases[] = {
        {"no key, no model", Json::object(), nullptr, true},
        {"a Groq key", {{"groq_api_key", "gsk_1"}}, nullptr, false},
        {"an OpenAI key", {{"openai_api_key", "sk-1"}}, nullptr, false},
        {"no key, the configured model there", Json::object(), "small-q8_0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->reset();
        // Clears what an earlier row placed, and what the store held, so that each row is decided
        // by its own values alone.
        std::filesystem::remove_all(models_dir());
        store_->batch_update(c.stored);
        if (c.downloaded_model != nullptr) {
            place_model(c.downloaded_model);
        }
        auto window = make_window();
        EXPECT_EQ(!window->offline_card->isHidden(), c.offered);
    }
}

TEST_F(LocalEngineTest, TheOffersButtonDownloadsTheRecommendedModelAndChoosesTheLocalEngine) {
    auto window = make_window();
    window->_switch_page(1);
    ASSERT_FALSE(window->offline_card->isHidden());
    EXPECT_TRUE(window->offline_size_label->text().contains(QStringLiteral("970 MB")))
        << window->offline_size_label->text().toStdString();
    EXPECT_EQ(window->offline_download_btn->text(), QStringLiteral("ダウンロードして使う"));

    window->offline_download_btn->click();
    ASSERT_TRUE(wait_until([&] { return installer_->calls().size() == 1; }));
    // The offer has no model choice of its own, so the name asked of the installer must be the
    // catalogue's recommended one.
    EXPECT_EQ(installer_->calls().front(), models::recommended_model().name);
    EXPECT_TRUE(window->offline_download_btn->isHidden());
    EXPECT_FALSE(window->offline_cancel_btn->isHidden());
    installer_->send(downloading(485, 970, 48, 10));
    ASSERT_TRUE(wait_until([&] {
        return window->offline_progress->text() ==
               QStringLiteral("485 MB / 970 MB・48 MB/s・残り 10 秒");
    })) << window->offline_progress->text().toStdString();

    installer_->send(FakeInstaller::Place{});
    // Unlike a download from the list, the offer writes the engine and the model to the settings
    // itself once the model is there. The store is awaited because the download ends on a worker.
    ASSERT_TRUE(wait_until([&] { return store_->get("stt_backend") == "local"; }));
    EXPECT_EQ(store_->get("local_model"), "small-q8_0");
    std::ifstream file(settings_dir() / "settings.json");
    EXPECT_EQ(Json::parse(file)["stt_backend"], "local") << "saved at once, not at the next save";
    EXPECT_EQ(engine_of(*window), QStringLiteral("local")) << "the controls follow";
    EXPECT_TRUE(window->model_row("small-q8_0")->choose->isChecked());
    EXPECT_TRUE(window->offline_download_btn->isHidden());
    EXPECT_EQ(window->offline_status_label->text(),
              QStringLiteral("✓ 準備ができました。ローカル (whisper small) で音声入力できます。"));

    // Attached after the offer has saved. A count of 0 shows that the window took over the new
    // values as its starting point; with stale controls this save would report a change or write
    // "cloud" back.
    QSignalSpy spy(window.get(), &SettingsWindow::settings_changed);
    window->_save_settings();
    EXPECT_EQ(store_->get("stt_backend"), "local") << "a later save keeps the choice";
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(LocalEngineTest, TheOfferClearsAModelFileOfTheUsersOwnThatIsGone) {
    // The file is not created, so the path points to nothing. Such a path does not count as a
    // local model, which is why the offer still appears.
    store_->batch_update({{"local_model_path", home_ + "/gone.bin"}});
    auto window = make_window();
    ASSERT_FALSE(window->offline_card->isHidden());
    window->offline_download_btn->click();
    installer_->send(FakeInstaller::Place{});
    ASSERT_TRUE(wait_until([&] { return store_->get("stt_backend") == "local"; }));
    EXPECT_EQ(store_->get("local_model_path"), "") << "it would take precedence";
    // The field has to be emptied along with the stored value, since a later save writes the
    // field's text and would bring the dead path back.
    EXPECT_EQ(window->local_model_path_input->text(), QString());
}

// --- the About page -----------------------------------------------------------------------

TEST_F(LocalEngineTest, TheAboutPageFollowsARebuiltEngine) {
    SettingsWindowHost::Hooks hooks;
    hooks.window_services = [this] { return services(); };
    hooks.ask_restart = [] { return false; };
    SettingsWindowHost host(*store_, std::move(hooks));
    // Set before the window opens and then replaced through the setter while it is open. The
    // setter has to pass the name on to the existing badge, not merely keep it for the next
    // window.
    host.stt_engine_name = QStringLiteral("エラー (GROQ APIキーが未設定)");
    host.show_settings();
    host.set_stt_engine_name(QStringLiteral("ローカル (whisper small)"));
    EXPECT_EQ(host.settings_window->engine_badge->text(),
              QStringLiteral("ローカル (whisper small)"));
    host.close_window();
}

// --- the mouse wheel ----------------------------------------------------------------------

TEST_F(LocalEngineTest, BoxesTakeTheWheelOnlyOnceFocused) {
    auto window = make_window();
    window->show();
    window->activateWindow();
    window->_switch_page(1);
    // A widget has the keyboard focus only while its window is active, so the hasFocus() check
    // further down depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Sends one notch downwards (120 units) at the box's centre, straight to the box. The
    // pointer's real position plays no part, and neither does the page around it.
    auto turn_wheel = [](QWidget* box) {
        const QPointF at(box->width() / 2.0, box->height() / 2.0);
        QWheelEvent event(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(box, &event);
    };
    QComboBox* boxes[] = {window->engine_combo, window->lang_combo};
    for (QComboBox* box : boxes) {
        SCOPED_TRACE(box->currentText().toStdString());
        const int before = box->currentIndex();
        turn_wheel(box);
        EXPECT_EQ(box->currentIndex(), before) << "the page scrolls instead";
        // StrongFocus takes the focus by Tab and by click but not by the wheel. With WheelFocus
        // the first notch would focus the box and the next one would change it.
        EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus) << "the wheel gives no focus";
        box->setFocus();
        ASSERT_TRUE(wait_until([box] { return box->hasFocus(); }));
        // A notch down moves to the next item, so the check needs a current item that is not the
        // last one.
        turn_wheel(box);
        EXPECT_NE(box->currentIndex(), before) << "a focused box takes the wheel";
    }
    // For the spin box only the unfocused side is checked: the focus is still in the second combo
    // when the wheel turns over it.
    const int delay = window->delay_before->value();
    turn_wheel(window->delay_before);
    EXPECT_EQ(window->delay_before->value(), delay);
}

}  // namespace
}  // namespace mirelo::testing
