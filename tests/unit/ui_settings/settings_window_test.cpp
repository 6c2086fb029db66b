// The settings window over a real store in a temporary directory: loading and saving, the
// recognition-change signal, the save status, failures, closing, the sensitive-focus report, the
// dictionary table, the microphone list and test, and the hotkey capture.
#include <fstream>
#include <functional>
#include <thread>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "support/settings_window_fakes.h"
#include "ui/desktop/translucency.h"

namespace mirelo::testing {
namespace {

using Edit = std::function<void(SettingsWindow&)>;

// Sends the event straight to the widget, so handlers and event filters have run when this
// returns, and the window need not be shown or active. The real keyboard focus does not move,
// which lets one test visit several widgets in a row.
void focus_in(QWidget* widget) {
    QFocusEvent event(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(widget, &event);
}

// Column 2 holds the button as a cell widget, not as an item. The cast gives null for a row that
// does not exist, and the callers use the result unchecked, so the row has to be there. The
// pointer stays with its button when rows above are deleted; the row number does not.
QPushButton* delete_button(SettingsWindow& w, int row) {
    return qobject_cast<QPushButton*>(w.dict_table->cellWidget(row, 2));
}

// Reads a cell that already has an item: item() gives null for a row or cell without one, and the
// result is used at once. Columns 0 and 1 are the reading and the surface.
QString cell(SettingsWindow& w, int row, int column) {
    return w.dict_table->item(row, column)->text();
}

// Closes the modal box that the code under test opens next, and reports its title and text.
void answer_next_message_box(QString& title, QString& text) {
    // Has to be called before the code that opens the box: that code waits inside the box's own
    // event loop, and this zero timer fires there. If the event loop runs earlier, the timer finds
    // no box and is spent. The two strings are captured by reference and must outlive the box.
    QTimer::singleShot(0, [&title, &text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr) {
            title = box->windowTitle();
            text = box->text();
            box->close();
        }
    });
}

// Presses the button labelled `button` in the modal box that the code under test opens next, and
// reports the box's text.
void answer_next_message_box_with(const QString& button, QString& text) {
    // The label is copied into the lambda because the argument may be a temporary that is gone
    // when the timer fires. The text goes out by reference, so the caller's string has to live
    // until the box is closed.
    QTimer::singleShot(0, [button, &text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        text = box->text();
        // The label must match exactly. Leaving right after the click keeps the close below for
        // the case where no button has that label: the box then still goes away, and the test
        // fails on its expectations instead of waiting in the box without end.
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                return;
            }
        }
        box->close();
    });
}

// --- loading and saving -------------------------------------------------------------------

struct LoadSaveCase {
    const char* name;
    Json stored;    // written into the store before the window opens
    Edit edit;      // what the user does before pressing save (may be empty)
    Json expected;  // values the store holds after the save
};

class LoadSaveTest : public SettingsWindowTest {};

// With an empty edit a case is a plain load and save, so it shows what the window does to a value
// nobody touched: some are normalised (push becomes toggle, fr becomes ja), others come back
// exactly as stored.
TEST_F(LoadSaveTest, EachSettingTravelsThroughItsControl) {
    // In the fake's list Default is item 0 and Headset Mic is item 2 with device number 5, hence
    // the cases with 5 and 2. In the dictionary case six entries become three: "b -> B" is split
    // at the arrow, the empty reading falls back to " c " and is trimmed, while the bare 5, the
    // entry with an empty surface and the text without an arrow are dropped.
    const LoadSaveCase cases[] = {
        {"a recording mode other than hold shows the second item and saves toggle",
         {{"recording_mode", "push"}},
         {},
         {{"recording_mode", "toggle"}}},
        {"an unknown language shows ja and saves ja",
         {{"stt_language", "fr"}},
         {},
         {{"stt_language", "ja"}}},
        {"auto stays auto", {{"stt_language", "auto"}}, {}, {{"stt_language", "auto"}}},
        {"800 ms before the paste shows 500 and is kept",
         {{"paste_delay_before_ms", 800}},
         {},
         {{"paste_delay_before_ms", 800}}},
        {"a minimum recording below the range shows 100 and is kept",
         {{"min_recording_ms", 20}},
         {},
         {{"min_recording_ms", 20}}},
        {"beyond the range of int: the nearer end, not wrapped, and kept",
         {{"paste_delay_before_ms", 4294967396LL}, {"min_recording_ms", -4294967000LL}},
         {},
         {{"paste_delay_before_ms", 4294967396LL}, {"min_recording_ms", -4294967000LL}}},
        {"both key fields empty choose groq",
         {{"groq_api_key", ""}, {"openai_api_key", ""}, {"cloud_provider", "openai"}},
         {},
         {{"cloud_provider", "groq"}}},
        {"only the OpenAI key chooses openai",
         {{"openai_api_key", "sk-1"}},
         {},
         {{"cloud_provider", "openai"}}},
        {"both keys choose groq",
         {{"openai_api_key", "sk-1"}, {"groq_api_key", "gsk_1"}},
         {},
         {{"cloud_provider", "groq"}}},
        {"keys are stored trimmed",
         {},
         [](SettingsWindow& w) {
             // Spaces and a tab are stripped on both sides, as pasted keys often carry them: "
             // gsk_2 \t" is stored as gsk_2 and " sk-2 " as sk-2.
             w.groq_key_input->setText(QStringLiteral("  gsk_2 \t"));
             w.openai_key_input->setText(QStringLiteral(" sk-2 "));
         },
         {{"groq_api_key", "gsk_2"}, {"openai_api_key", "sk-2"}}},
        {"a stored microphone unplugged right now is kept",
         {{"microphone", "Gone Mic"}},
         {},
         {{"microphone", "Gone Mic"}}},
        {"a stored microphone in the list stays",
         {{"microphone", "Headset Mic"}},
         {},
         {{"microphone", "Headset Mic"}}},
        {"an older device number of a listed device saves that device's name",
         {{"microphone", 5}},
         {},
         {{"microphone", "Headset Mic"}}},
        // 2 is the list position of "Headset Mic", not its device number
        {"a device number no listed device has is kept",
         {{"microphone", 2}},
         {},
         {{"microphone", 2}}},
        {"a negative device number is kept", {{"microphone", -1}}, {}, {{"microphone", -1}}},
        {"older dictionary forms load and save as reading and surface",
         {{"user_dictionary",
           Json::array({Json{{"from", "a"}, {"to", "A"}}, "b -> B",
                        Json{{"reading", ""}, {"from", " c "}, {"surface", "C"}}, 5,
                        Json{{"reading", "d"}, {"surface", ""}}, "no arrow"})}},
         {},
         {{"user_dictionary", Json::array({Json{{"reading", "a"}, {"surface", "A"}},
                                           Json{{"reading", "b"}, {"surface", "B"}},
                                           Json{{"reading", "c"}, {"surface", "C"}}})}}},
        {"a dictionary row with an empty cell is dropped",
         {},
         [](SettingsWindow& w) {
             // Cells are trimmed before the test for emptiness, so two spaces count as an empty
             // surface and the row x is dropped, while " y " and " Y " are stored as y and Y.
             w._add_dictionary_row(QStringLiteral("x"), QStringLiteral("  "));
             w._add_dictionary_row(QStringLiteral(" y "), QStringLiteral(" Y "));
         },
         {{"user_dictionary", Json::array({Json{{"reading", "y"}, {"surface", "Y"}}})}}},
        {"keys the window does not show keep their values",
         {{"stt_backend", "local"},
          {"enable_term_dictionary", false},
          {"groq_base_url", "http://127.0.0.1:1/openai/v1"}},
         [](SettingsWindow& w) { w.audio_check->setChecked(false); },
         {{"stt_backend", "local"},
          {"enable_term_dictionary", false},
          {"groq_base_url", "http://127.0.0.1:1/openai/v1"},
          {"enable_audio_feedback", false}}},
        {"check boxes save their state",
         {{"enable_filler_removal", false}},
         [](SettingsWindow& w) { w.punctuation_check->setChecked(false); },
         {{"enable_filler_removal", false},
          {"enable_punctuation_fix", false},
          {"enable_text_processing", true}}},
        {"history keys absent from the file load and save as their defaults",
         {},
         {},
         {{"history_enabled", true}, {"keep_audio", false}, {"history_max_entries", 100}}},
        {"the history card saves its switches and the record count",
         {},
         [](SettingsWindow& w) {
             // Each value differs from what an untouched store gives (true, false and 100), so a
             // control that is not wired to its key shows up as a mismatch.
             w.history_check->setChecked(false);
             w.keep_audio_check->setChecked(true);
             w.history_max_entries->setValue(250);
         },
         {{"history_enabled", false}, {"keep_audio", true}, {"history_max_entries", 250}}},
        {"a hand-edited record count beyond the range shows 1000 and is kept",
         {{"history_max_entries", 5000}, {"keep_audio", "yes"}},
         {},
         {{"history_max_entries", 5000}, {"keep_audio", false}}},
    };
    // The order matters: the store is filled before the window is built, because the window reads
    // it on opening, and the edit comes between that load and the save.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store. Without the reset, a key or a microphone stored by one case
        // would decide the provider or the selection in the next.
        store_->reset();
        // A case written with {} holds a JSON null and not an empty object, so it is swapped for
        // an empty object here. A failed write ends the test, since the checks after it would say
        // nothing about the window.
        ASSERT_TRUE(store_->batch_update(c.stored.is_null() ? Json::object() : c.stored).ok);
        auto window = make_window();
        if (c.edit) {
            c.edit(*window);
        }
        window->_save_settings();
        // Only the keys a case names are compared; the other settings may hold anything. To pin
        // down a side effect on another key, add that key to the case.
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(store_->get(key), value) << key;
        }
    }
}

// A number beyond its box's range shows the nearer end (clamped in full width: a value beyond
// int does not wrap); one of another type shows the default.
TEST_F(LoadSaveTest, NumbersTheBoxesCannotShowShowTheNearerEnd) {
    // The two large numbers are picked so that cutting them to 32 bits gives a harmless looking
    // delay: 4294967396 is 2^32 + 100 and would wrap to 100, and -4294967000 is -2^32 + 296 and
    // would wrap to 296. The expected 500 and 100 can only come from clamping before the value is
    // narrowed.
    store_->batch_update({{"paste_delay_before_ms", 4294967396LL},
                          {"min_recording_ms", -4294967000LL},
                          {"paste_delay_after_ms", "fast"},
                          {"history_max_entries", 5000}});
    auto window = make_window();
    EXPECT_EQ(window->delay_before->value(), 500);
    EXPECT_EQ(window->min_recording->value(), 100);
    EXPECT_EQ(window->delay_after->value(), 150);
    EXPECT_EQ(window->history_max_entries->value(), 1000);
}

// What the window cannot show (a microphone unplugged right now, a number beyond its box's
// range) is saved back as it is; a change by the user replaces it.
TEST_F(LoadSaveTest, WhatTheWindowCannotShowIsKeptUntilTheUserChangesIt) {
    // The edit also serves as a probe: the first case only looks at the shown 150 and changes
    // nothing, so the stored text must survive. 250.5 is a number but no whole one, and is kept as
    // well. In the second case only the touched delay changes; its neighbour keeps 900 although
    // its box cannot show it.
    const LoadSaveCase cases[] = {
        {"a number of another type shows the default and is kept",
         {{"paste_delay_after_ms", "fast"}, {"min_recording_ms", 250.5}},
         [](SettingsWindow& w) { EXPECT_EQ(w.delay_after->value(), 150); },
         {{"paste_delay_after_ms", "fast"}, {"min_recording_ms", 250.5}}},
        {"a kept number the user changes saves the new value",
         {{"paste_delay_before_ms", 800}, {"paste_delay_after_ms", 900}},
         [](SettingsWindow& w) { w.delay_before->setValue(300); },
         {{"paste_delay_before_ms", 300}, {"paste_delay_after_ms", 900}}},
        {"an unplugged microphone the user replaces saves the new choice",
         {{"microphone", "Gone Mic"}},
         [](SettingsWindow& w) { w.mic_combo->setCurrentIndex(2); },
         {{"microphone", "Headset Mic"}}},
        {"an unplugged microphone the user replaces with Default saves null",
         {{"microphone", "Gone Mic"}},
         [](SettingsWindow& w) { w.mic_combo->setCurrentIndex(0); },
         {{"microphone", nullptr}}},
        {"the user's own 1000 replaces a kept record count",
         {{"history_max_entries", 5000}},
         [](SettingsWindow& w) {
             // The stored 5000 already shows as 1000, and a spin box emits no change signal when
             // it is set to the value it has. The detour over 990 makes the 1000 a real change;
             // without it the window would have no sign of a user's choice and would save 5000
             // back.
             w.history_max_entries->setValue(990);
             w.history_max_entries->setValue(1000);
         },
         {{"history_max_entries", 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->reset();
        ASSERT_TRUE(store_->batch_update(c.stored).ok);
        auto window = make_window();
        // Called without a check for an empty function, unlike in the test above: every case here
        // needs an edit, and an empty one would throw std::bad_function_call.
        c.edit(*window);
        window->_save_settings();
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(store_->get(key), value) << key;
        }
    }
}

// The page scrolls only vertically: anything wider than the window is cut off for good.
TEST_F(SettingsWindowTest, ALongMicrophoneNameKeepsTheAdvancedPageInsideTheWindow) {
    // Two lengths are tried: the first name is 61 characters long and cut to 58, so it ends in the
    // middle of its bracket, and the second runs past a hundred. Both have to fit the same page.
    const QString names[] = {
        QStringLiteral("Blue Yeti Stereo Microphone: USB Audio Analog Stereo (hw:3,0)").left(58),
        QStringLiteral("Logitech BRIO 4K Stream Edition Webcam: Digital Microphone Array with "
                       "Noise Cancelling (hw:4,0) - Analog Input Mono")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        microphones_->devices = {{3, name.toStdString()}, {5, "Headset Mic"}};
        // Storing the name makes the long entry the selected one, so the box itself has to cope
        // with its width. Otherwise Default would be selected and the long name would sit only in
        // the list.
        ASSERT_TRUE(store_->set("microphone", name.toStdString()));
        auto window = make_window();
        // The advanced page has to be the current one and the window shown before anything is
        // measured: pages of a stack that are not on display have not been through their final
        // layout. The short wait lets the pending layout events run.
        window->_switch_page(3);
        window->show();
        QTest::qWait(20);
        auto* scroll = window->page_stack->widget(3)->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // The content is measured against the viewport and not against the window, since the
        // viewport is what remains after margins and the vertical scroll bar.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        // The point at the button's full width is its right edge, mapped into the viewport's
        // coordinates. This catches a button pushed out of sight, which the width of the page
        // alone does not tell.
        const int refresh_right =
            window->mic_refresh_btn
                ->mapTo(scroll->viewport(), QPoint(window->mic_refresh_btn->width(), 0))
                .x();
        EXPECT_LE(refresh_right, scroll->viewport()->width()) << "「更新」 can be reached";
        // The name must reach the box and its tooltip uncut, whatever part of it is painted. Item
        // 1 is the first device after Default, and it carries the name as its own tooltip in the
        // open list.
        EXPECT_EQ(window->mic_combo->currentText(), name);
        EXPECT_EQ(window->mic_combo->toolTip(), name) << "the whole name, on hover";
        EXPECT_EQ(window->mic_combo->itemData(1, Qt::ToolTipRole).toString(), name);
    }
}

// The open list is as wide as its longest name, however narrow the box; with the shipped
// stylesheet, on the style Linux uses and the one Windows falls back to, with and without a
// scroll bar; and never wider than the screen.
TEST_F(SettingsWindowTest, TheOpenMicrophoneListShowsItsLongestNameWhole) {
    // Style, font and stylesheet belong to the application and not to the window, so a change here
    // would reach the tests that run afterwards. The font and stylesheet are put back after each
    // case, the style after the last one.
    const QString previous_style = QApplication::style()->name();
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString stylesheet = QString::fromUtf8(file.readAll());
    const std::string long_name =
        "Logitech BRIO 4K Stream Edition: USB Audio Digital Microphone Array (hw:3,0)";
    // One row of the table: the widget style, how crowded the list is, its longest name and the
    // font the application starts with.
    struct Case {
        const char* style;
        int other_devices;  // beyond ten the list scrolls
        std::string longest;
        // The system's font, which the list has before the stylesheet's applies (Windows' is
        // smaller than the stylesheet's); 0 keeps the test's.
        int system_font_pixels = 0;
    };
    // With one other device the list has three rows (Default, the long name, one more) and needs
    // no scroll bar; with 14 it has 16 rows and scrolls, which takes width away from the names.
    // The 400 W are there to be wider than the screen, so that the upper limit is tried too.
    const Case cases[] = {
        {"Fusion", 1, long_name},
        {"Windows", 1, long_name},
        {"Windows", 14, long_name},
        {"Windows", 1, long_name, 9},
        {"Windows", 14, long_name, 9},
        {"Fusion", 1, "マイク (USB オーディオ デバイス) — 会議室の天井マイク アレイ 3 (hw:3,0)", 9},
        {"Fusion", 1, std::string(400, 'W')},
    };
    const QFont system_font = QApplication::font();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + std::to_string(c.system_font_pixels) + "px " +
                     c.longest);
        // Style, font and stylesheet are all in place before the window is built, so the combo box
        // and its list go through the same sequence of fonts as in a real start.
        QApplication::setStyle(QString::fromLatin1(c.style));
        if (c.system_font_pixels > 0) {
            QFont small = system_font;
            small.setPixelSize(c.system_font_pixels);
            QApplication::setFont(small);
        }
        qApp->setStyleSheet(stylesheet);
        microphones_->devices = {{3, c.longest}};
        // The numbers start at 10 so that no filler device shares the number 3 with the long name.
        for (int i = 0; i < c.other_devices; ++i) {
            microphones_->devices.push_back({10 + i, "Mic " + std::to_string(i)});
        }
        auto window = make_window();
        window->_switch_page(3);
        window->resize(760, 600);
        window->show();
        QTest::qWait(20);
        QComboBox& combo = *window->mic_combo;
        // The list is laid out only once it is open, so the sizes are read after showPopup() and a
        // turn of the event loop.
        combo.showPopup();
        QTest::qWait(20);
        QAbstractItemView& list = *combo.view();
        ASSERT_TRUE(list.isVisible());
        const QRect screen = combo.screen()->availableGeometry();
        // The view sits inside a top-level popup of its own. Its frame is in screen coordinates,
        // like the available area it is compared with, and includes the border around the list.
        const QRect popup = list.window()->frameGeometry();
        EXPECT_LE(popup.width(), screen.width()) << "the open list is never wider than the screen";
        // Whether each name fits is asked only when the popup is narrower than the screen. One
        // that already fills the screen cannot grow further, so a name such as the 400 W may be
        // cut there.
        if (popup.width() < screen.width()) {
            EXPECT_TRUE(screen.contains(popup)) << "the open list stays on the screen";
            for (int row = 0; row < combo.count(); ++row) {
                // The size hint is the width the row needs to be painted whole. The viewport
                // leaves out the scroll bar, so a popup sized for the text alone would fail here
                // in the cases with 16 rows.
                EXPECT_LE(list.sizeHintForIndex(combo.model()->index(row, 0)).width(),
                          list.viewport()->width())
                    << combo.itemText(row).toStdString();
            }
        }
        combo.hidePopup();
        window->close();
        qApp->setStyleSheet(QString());
        QApplication::setFont(system_font);
    }
    QApplication::setStyle(previous_style);
}

// The counterpart to the save table: it looks at the controls themselves. A mode other than hold
// selects item 1, and the 800 shows as 500, the end of the box's range.
TEST_F(LoadSaveTest, ControlsShowTheStoredValues) {
    store_->batch_update({{"recording_mode", "push"},
                          {"stt_language", "en"},
                          {"paste_delay_before_ms", 800},
                          {"microphone", "Headset Mic"},
                          {"hotkey", "vk:61"},
                          {"groq_api_key", "  gsk_x  "}});
    auto window = make_window();
    EXPECT_EQ(window->recording_mode_combo->currentIndex(), 1);
    EXPECT_EQ(window->lang_combo->currentIndex(), 1);
    EXPECT_EQ(window->delay_before->value(), 500);
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("Headset Mic"));
    EXPECT_EQ(window->hotkey_label->text(), QStringLiteral("Right Alt"))
        << "a Linux keyboard labels the key Alt, as on Windows";
    // The save trims only what goes into the store. It does not reload the controls, so text in a
    // field does not change under the user's hands.
    window->_save_settings();
    EXPECT_EQ(window->groq_key_input->text(), QStringLiteral("  gsk_x  "))
        << "the field keeps its spaces until the window opens again";
}

TEST_F(LoadSaveTest, SettingsChangedOnlyOnARecognitionChange) {
    struct Case {
        const char* name;
        Edit edit;
        bool emitted;
    };
    // The second case puts four harmless edits into one save, so a signal from any of them makes
    // it fail. The last case changes two values at once, the key and the provider that the save
    // derives from it, and still expects a single signal.
    const Case cases[] = {
        {"a save without changes", {}, false},
        {"hotkey, mode, delays and dictionary are no recognition change",
         [](SettingsWindow& w) {
             w._finish_hotkey_capture(QStringLiteral("Key.f5"));
             w.recording_mode_combo->setCurrentIndex(1);
             w.delay_after->setValue(300);
             w._add_dictionary_row(QStringLiteral("a"), QStringLiteral("A"));
         },
         false},
        {"only the language", [](SettingsWindow& w) { w.lang_combo->setCurrentIndex(2); }, true},
        {"a Groq key typed",
         [](SettingsWindow& w) { w.groq_key_input->setText(QStringLiteral("g")); }, true},
        {"the provider follows the OpenAI key",
         [](SettingsWindow& w) { w.openai_key_input->setText(QStringLiteral("sk")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->reset();
        auto window = make_window();
        // The spy is attached after the window has loaded, so it counts only what the edit and the
        // save emit.
        QSignalSpy spy(window.get(), &SettingsWindow::settings_changed);
        if (c.edit) {
            c.edit(*window);
        }
        window->_save_settings();
        // The count must be exact: one save announces its changes once, however many recognition
        // settings it altered.
        EXPECT_EQ(spy.count(), c.emitted ? 1 : 0);
    }
}

TEST_F(LoadSaveTest, EveryResetEmitsSettingsChangedAndReloads) {
    auto window = make_window();
    QSignalSpy spy(window.get(), &SettingsWindow::settings_changed);
    // The method resets without asking; the question belongs to the button, which is pressed
    // further down.
    window->_reset_settings();
    EXPECT_EQ(spy.count(), 1) << "even with every value at its default";

    // Sets up two things a reset has to undo: a stored value that differs from its default and a
    // key that is typed but not saved. Clearing the second one shows that the controls are loaded
    // again and not only the store emptied.
    store_->batch_update({{"stt_language", "en"}});
    window->_load_settings();
    window->groq_key_input->setText(QStringLiteral("typed"));
    QString question;
    // The answer is queued first, because click() comes back only after the question has been
    // closed.
    answer_next_message_box_with(QStringLiteral("リセットする"), question);
    window->reset_btn->click();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(window->lang_combo->currentIndex(), 0);
    EXPECT_EQ(window->groq_key_input->text(), QString());
    // A reset is not reported as a save, so the status line stays empty.
    EXPECT_TRUE(window->save_status_label->text().isEmpty());
}

TEST_F(LoadSaveTest, TheResetButtonAsksFirstNamingTheKeysAndTheDictionary) {
    // Both answers go through the same steps. The store is filled again at the start of each
    // round, so neither round depends on what the other left behind.
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "リセットする" : "やめる");
        store_->batch_update(
            {{"groq_api_key", "gsk_kept"},
             {"stt_language", "en"},
             {"user_dictionary", Json::array({{{"reading", "くらうど"}, {"surface", "Cloud"}},
                                              {{"reading", "ぎっと"}, {"surface", "Git"}}})}});
        auto window = make_window();
        QSignalSpy spy(window.get(), &SettingsWindow::settings_changed);
        QString question;
        answer_next_message_box_with(
            agree ? QStringLiteral("リセットする") : QStringLiteral("やめる"), question);
        window->reset_btn->click();
        // The question is checked for both answers, since it has to say what would be lost before
        // the user decides. The 2 in it is the number of entries stored above.
        EXPECT_TRUE(question.contains(QStringLiteral("API キー"))) << question.toStdString();
        EXPECT_TRUE(question.contains(QStringLiteral("ユーザー辞書の 2 件の登録")))
            << question.toStdString();
        // Declining must leave the stored values alone and emit nothing; agreeing empties the key
        // and the dictionary, brings the language back to ja and emits once.
        EXPECT_EQ(store_->value(keys::groq_api_key), agree ? "" : "gsk_kept");
        EXPECT_EQ(store_->value(keys::user_dictionary).size(), agree ? 0u : 2u);
        EXPECT_EQ(store_->value(keys::stt_language), agree ? "ja" : "en");
        EXPECT_EQ(spy.count(), agree ? 1 : 0);
    }
}

// Filling controls from code can fire the same change signals as a user's edit, and none of that
// may reach the store. The snapshot is taken before the window exists, so the load during
// construction is covered along with the explicit one.
TEST_F(LoadSaveTest, LoadingWritesNothingAndEmitsNothing) {
    const auto before = store_->get_all();
    auto window = make_window();
    QSignalSpy spy(window.get(), &SettingsWindow::settings_changed);
    window->_load_settings();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store_->get_all(), before);
}

// --- save status, failures, closing -------------------------------------------------------

class SaveStatusTest : public SettingsWindowTest {};

TEST_F(SaveStatusTest, PlainTextUntilASensitiveFocusThenTheRestartText) {
    SettingsWindowServices s = services();
    // The fixture's services stand for the Linux behaviour, where the hotkey comes back when the
    // window closes. The pause kind is set before the window is built, as the services are handed
    // over at construction.
    s.hotkey_pause = HotkeyPause::until_restart;  // macOS
    auto window = make_window(std::move(s));
    window->_on_save_button_clicked();
    EXPECT_EQ(window->save_status_label->text(), QStringLiteral("設定を保存しました"));
    // isHidden() tells whether the widget itself is hidden. isVisible() would be of no use here:
    // it is false for every child as long as the window has not been shown.
    EXPECT_TRUE(window->restart_btn->isHidden());

    // The sensitive focus is what changes the outcome: the same save, pressed before and after it,
    // gives two different texts.
    focus_in(window->groq_key_input);
    window->save_btn->click();
    EXPECT_EQ(window->save_status_label->text(),
              QStringLiteral("設定を保存しました。ホットキー反映には再起動が必要です"));
    EXPECT_FALSE(window->restart_btn->isHidden());

    window->_load_settings();
    EXPECT_TRUE(window->restart_btn->isHidden()) << "every load hides the restart button";
}

TEST_F(SaveStatusTest, OnLinuxASensitiveFocusNeedsNoRestartOnlyTheWindowClosed) {
    auto window = make_window();
    focus_in(window->groq_key_input);
    window->save_btn->click();
    EXPECT_EQ(window->save_status_label->text(),
              QStringLiteral("設定を保存しました。ホットキーは設定画面を閉じると使えます"));
    EXPECT_TRUE(window->restart_btn->isHidden());
}

TEST_F(SaveStatusTest, EachPressClearsThreeSecondsLater) {
    // The times add up like this: presses at 0 s and 2 s, the text still there at 2.8 s and gone
    // at 3.3 s. The second press's own timer would be due only at 5 s, so a later press does not
    // put off the clear of an earlier one.
    auto window = make_window();
    window->_on_save_button_clicked();
    QTest::qWait(2000);
    window->_on_save_button_clicked();
    QTest::qWait(800);
    EXPECT_FALSE(window->save_status_label->text().isEmpty());
    QTest::qWait(500);
    EXPECT_TRUE(window->save_status_label->text().isEmpty())
        << "the first press's timer clears the text 3 s after the first press";
}

TEST_F(SaveStatusTest, AFailedWriteShowsTheReason) {
    auto window = make_window();
    // A non-empty directory where the file belongs: the atomic replace cannot succeed.
    std::filesystem::remove(store_->settings_file());
    std::filesystem::create_directories(store_->settings_file() / "blocker");
    window->groq_key_input->setText(QStringLiteral("gsk_new"));
    QSignalSpy spy(window.get(), &SettingsWindow::settings_changed);
    window->_on_save_button_clicked();
    EXPECT_TRUE(
        window->save_status_label->text().startsWith(QStringLiteral("保存に失敗しました: ")))
        << window->save_status_label->text().toStdString();
    // The wording of the reason is not fixed here. The text must only be longer than the prefix,
    // so that the user sees more than the bare fact of a failure.
    EXPECT_GT(window->save_status_label->text().size(),
              QStringLiteral("保存に失敗しました: ").size());
    EXPECT_EQ(store_->get("groq_api_key"), "gsk_new") << "the store holds the values in memory";
    EXPECT_EQ(spy.count(), 1) << "the engine follows the values the store now holds";
}

// A reason takes longer than 3 s to read: it stays until the user acts again, also when an
// earlier success's clear comes due meanwhile.
TEST_F(SaveStatusTest, AFailureStaysUntilTheNextPressReplacesIt) {
    auto window = make_window();
    window->_on_save_button_clicked();  // a success: its clear comes due 3 s later
    secrets_->refuse_writes();
    // A new key is what sends the save to the key store, the part that refuses here.
    window->groq_key_input->setText(QStringLiteral("gsk_new"));
    window->_on_save_button_clicked();
    const QString failure = window->save_status_label->text();
    ASSERT_TRUE(failure.startsWith(QStringLiteral("保存に失敗しました: ")));
    QTest::qWait(3300);  // both presses' clears have come due
    EXPECT_EQ(window->save_status_label->text(), failure);

    // Only the next press takes the failure away, and it does so at once; no timer has to run out
    // first.
    secrets_->refuse_writes(false);
    window->_on_save_button_clicked();
    EXPECT_EQ(window->save_status_label->text(), QStringLiteral("設定を保存しました"));
}

// A failure shown in the green of success reads as success; a long reason must not be cut
// under the save button.
TEST_F(SaveStatusTest, AFailureReadsInTheErrorColourAndWrapsWhereSuccessStaysGreen) {
    auto window = make_window();
    // The window is shown so that the label and the button get their real positions; the geometry
    // checks below mean nothing before a layout.
    window->show();
    secrets_->refuse_writes();
    window->groq_key_input->setText(QStringLiteral("gsk_new"));
    window->_on_save_button_clicked();
    EXPECT_TRUE(window->save_status_label->styleSheet().contains(QStringLiteral("#f87171")));
    EXPECT_TRUE(window->save_status_label->wordWrap());
    EXPECT_LE(window->save_status_label->geometry().right(), window->save_btn->x())
        << "the text stays left of the button";
    // Compares the height the text needs at the label's present width with the height of one line.
    // Together with the check above, a long reason has to grow downwards and not under the button.
    EXPECT_GT(window->save_status_label->heightForWidth(window->save_status_label->width()),
              window->save_status_label->fontMetrics().height())
        << "the long reason takes a second line";

    secrets_->refuse_writes(false);
    // The success must replace the whole style of the label: green has to be there and the red
    // gone, otherwise the colour of the last failure would stick.
    window->_on_save_button_clicked();
    EXPECT_EQ(window->save_status_label->text(), QStringLiteral("設定を保存しました"));
    EXPECT_TRUE(window->save_status_label->styleSheet().contains(QStringLiteral("#4ade80")));
    EXPECT_FALSE(window->save_status_label->styleSheet().contains(QStringLiteral("#f87171")));
}

// The message is put together from the common prefix, the name of the refused key and the key
// store's own reason, so the user learns which entry to look at.
TEST_F(SaveStatusTest, AKeyTheKeyStoreRefusesIsAFailedSaveThatNamesIt) {
    auto window = make_window();
    secrets_->refuse_writes();
    window->groq_key_input->setText(QStringLiteral("gsk_new"));
    window->_on_save_button_clicked();
    EXPECT_EQ(window->save_status_label->text(),
              QStringLiteral("保存に失敗しました: APIキー (groq_api_key) "
                             "をキーストアに保存できませんでした: write refused by the test"));
    EXPECT_EQ(store_->get("groq_api_key"), "gsk_new") << "the key stays usable for this run";
}

TEST_F(SaveStatusTest, AFailedRegistrationIsAFailedSaveAfterTheStoreWasWritten) {
    std::filesystem::create_directories(std::filesystem::path(home_) / "config");
    // A plain file takes the place of the folder the login entry belongs in, so the entry cannot
    // be created there while the settings file can still be written.
    std::ofstream(std::filesystem::path(home_) / "config/autostart") << "a file, not a folder";
    auto window = make_window();
    window->startup_check->setChecked(true);
    window->_on_save_button_clicked();
    EXPECT_TRUE(
        window->save_status_label->text().startsWith(QStringLiteral("保存に失敗しました: ")));
    // A second manager over the same folder reads the file afresh. The first one would also answer
    // from memory, which would not prove that the value reached the disk before the registration
    // failed.
    SettingsManager reread(secrets_, settings_dir());
    EXPECT_EQ(reread.get("launch_on_startup"), true);
}

// One window goes through both directions, since a save with the box cleared has to remove the
// entry that an earlier save made.
TEST_F(SaveStatusTest, SavingWithTheBoxCheckedRegistersAndUncheckedRemoves) {
    auto window = make_window();
    window->startup_check->setChecked(true);
    window->_on_save_button_clicked();
    ASSERT_TRUE(std::filesystem::exists(autostart_entry()));
    std::ifstream in(autostart_entry());
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    // The program's path must stand in quotes, so that a path with spaces remains one argument
    // when the desktop starts it.
    EXPECT_NE(
        content.find("Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\""),
        std::string::npos)
        << content;
    window->startup_check->setChecked(false);
    window->_on_save_button_clicked();
    EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
}

// Both the values in memory and the bytes of the file are compared, so a write that does not show
// in the store's values is noticed too.
TEST_F(SaveStatusTest, ClosingStoresNothing) {
    const auto before = store_->get_all();
    std::ifstream in(store_->settings_file());
    const std::string file_before((std::istreambuf_iterator<char>(in)), {});
    auto window = make_window();
    QSignalSpy closed(window.get(), &SettingsWindow::closed);
    // Edits a text field, a selection and the table, so that closing is tried with every kind of
    // unsaved input the window has to forget.
    window->groq_key_input->setText(QStringLiteral("gsk_unsaved"));
    window->lang_combo->setCurrentIndex(1);
    window->_add_dictionary_row(QStringLiteral("a"), QStringLiteral("A"));
    window->show();
    window->close_btn->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(store_->get_all(), before);
    std::ifstream again(store_->settings_file());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), file_before);
}

TEST_F(SaveStatusTest, ARestartThatDoesNotStartShowsTheFailure) {
    // The restart service then reports that it did not start, while restarts_ still counts the
    // attempt.
    restart_result_ = false;
    auto window = make_window();
    window->_restart_application();
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(window->save_status_label->text(),
              QStringLiteral("再起動に失敗しました: 再起動プロセスの起動に失敗しました"));
    // Waits past the three seconds after which a success text is cleared.
    QTest::qWait(3200);
    EXPECT_FALSE(window->save_status_label->text().isEmpty()) << "no timer clears it";
}

// --- sensitive focus ----------------------------------------------------------------------

TEST_F(SettingsWindowTest, SensitiveFocusIsReportedOncePerWindow) {
    struct Case {
        const char* name;
        std::function<void(SettingsWindow&)> first;
    };
    const Case cases[] = {
        {"an API key field", [](SettingsWindow& w) { focus_in(w.openai_key_input); }},
        {"a spin box", [](SettingsWindow& w) { focus_in(w.min_recording); }},
        {"the dictionary table",
         [](SettingsWindow& w) {
             w._add_dictionary_row(QStringLiteral("a"), QStringLiteral("A"));
             // Adding a row through this method does not bring the table out of its empty state;
             // that is a separate step, and the table stays hidden until it is done.
             w._update_dict_empty_state();
             w.dict_table->selectRow(0);
         }},
        {"a double click in the table",
         [](SettingsWindow& w) { Q_EMIT w.dict_table->cellDoubleClicked(0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new window, because the report is made once in a window's life and a
        // used window would stay silent.
        auto window = make_window();
        QSignalSpy spy(window.get(), &SettingsWindow::sensitive_input_focused);
        // The harmless controls come first, while the report is still due. Checked afterwards,
        // their silence would prove nothing.
        focus_in(window->recording_mode_combo);
        focus_in(window->hotkey_capture_btn);
        EXPECT_EQ(spy.count(), 0) << "a combo box or a button is no sensitive focus";
        c.first(*window);
        EXPECT_EQ(spy.count(), 1);
        // Three further sensitive inputs of different kinds follow. The one report is shared by
        // all of them and not kept per control. The double click signal carries only a row and a
        // column, so it can be emitted even when the table has no rows.
        focus_in(window->groq_key_input);
        focus_in(window->delay_after);
        Q_EMIT window->dict_table->cellDoubleClicked(0, 0);
        EXPECT_EQ(spy.count(), 1);
        EXPECT_TRUE(window->_sensitive_focus_emitted);
    }
}

// --- texts from outside ------------------------------------------------------------------

TEST_F(SettingsWindowTest, TextsFromOutsideAreShownAsPlainTextOnlyTheGuideLinkIsRich) {
    auto window = make_window();
    // The search covers the whole widget tree, so a label added later is held to the same rule. A
    // label left at Qt's default format guesses from its content and would render a device name or
    // error text that looks like markup.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label == window->guide_link_label) {
            EXPECT_EQ(label->textFormat(), Qt::RichText);
        } else {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

// --- pages --------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, WithoutACompositorTheWindowIsOpaqueWithSquareCorners) {
    // The forced value applies to the whole process. It is needed only while the window is built,
    // and is lifted straight afterwards, before the expectations, so that it does not reach
    // another test.
    force_translucent_windows(false);
    auto opaque = make_window();
    force_translucent_windows(std::nullopt);
    EXPECT_FALSE(opaque->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(opaque->property(OPAQUE_PROPERTY), QVariant(true));
    EXPECT_EQ(opaque->centralWidget()->property(OPAQUE_PROPERTY), QVariant(true));
    EXPECT_EQ(opaque->centralWidget()->graphicsEffect(), nullptr);

    // The same build with translucency forced on, to show that the attribute and the effect follow
    // the setting and are not simply absent.
    force_translucent_windows(true);
    auto translucent = make_window();
    force_translucent_windows(std::nullopt);
    EXPECT_TRUE(translucent->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_NE(translucent->centralWidget()->graphicsEffect(), nullptr);
}

TEST_F(SettingsWindowTest, PagesCarryTheirFixedTexts) {
    auto window = make_window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mirelo 設定"));
    EXPECT_EQ(window->size(), QSize(760, 540));
    // The mask takes out the bits for the window type, so the comparison is about the hints alone:
    // frameless and nothing else.
    EXPECT_EQ(window->windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint);
    EXPECT_EQ(window->groq_key_input->placeholderText(),
              QStringLiteral("gsk_xxxxxxxxxxxxxxxxxxxx"));
    EXPECT_EQ(window->openai_key_input->placeholderText(),
              QStringLiteral("sk-xxxxxxxxxxxxxxxxxxxx"));
    EXPECT_EQ(window->groq_key_input->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->startup_check->text(), QStringLiteral("ログイン時に Mirelo を自動起動する"));
    EXPECT_EQ(window->engine_badge->text(), QStringLiteral("未初期化"));
    EXPECT_EQ(window->page_stack->currentIndex(), 0);

    // Built by hand to pass in an engine name, which the badge shows word for word; the window
    // above shows the text for an engine that is not initialised.
    SettingsWindow named(*store_, QStringLiteral("Groq (whisper-large-v3-turbo)"), nullptr,
                         services());
    EXPECT_EQ(named.engine_badge->text(), QStringLiteral("Groq (whisper-large-v3-turbo)"));
}

TEST_F(SettingsWindowTest, TheGuideButtonShowsTheDictionaryPage) {
    auto window = make_window();
    window->guide_dict_btn->click();
    EXPECT_EQ(window->page_stack->currentIndex(), 2);
    // Checks every sidebar button and not only the third: a page opened from elsewhere must also
    // release the button of the page before it.
    for (int i = 0; i < window->_sidebar_buttons.size(); ++i) {
        EXPECT_EQ(window->_sidebar_buttons[i]->isChecked(), i == 2) << i;
    }
}

// --- dictionary ---------------------------------------------------------------------------

TEST_F(SettingsWindowTest, DictionaryRowsAndTheEmptyState) {
    auto window = make_window();
    // The table and the hint for an empty dictionary take turns: exactly one of them is hidden at
    // each step, also after the last row has been deleted.
    EXPECT_TRUE(window->dict_table->isHidden());
    EXPECT_FALSE(window->_dict_empty_label->isHidden());

    window->dict_add_btn->click();
    EXPECT_EQ(window->dict_table->rowCount(), 1);
    EXPECT_FALSE(window->dict_table->isHidden());
    EXPECT_TRUE(window->_dict_empty_label->isHidden());
    EXPECT_EQ(delete_button(*window, 0)->property("dict_row_delete"), QVariant(true));
    EXPECT_EQ(window->dict_table->rowHeight(0), 36);

    delete_button(*window, 0)->click();
    EXPECT_EQ(window->dict_table->rowCount(), 0);
    EXPECT_TRUE(window->dict_table->isHidden());
    EXPECT_FALSE(window->_dict_empty_label->isHidden());
}

// With many rows the new one lands below the fold: the button seemed to do nothing.
TEST_F(SettingsWindowTest, ANewDictionaryRowIsScrolledIntoViewAndOpenForTyping) {
    auto window = make_window();
    // Fills the dictionary directly, without the button, so that no editor is open yet and the row
    // under test is the first that the button adds.
    for (int i = 0; i < 15; ++i) {
        window->_add_dictionary_row(QString::number(i), QStringLiteral("word"));
    }
    window->_update_dict_empty_state();
    window->_switch_page(2);
    window->show();
    QTest::qWait(20);
    auto* scroll = window->page_stack->widget(2)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);

    window->dict_add_btn->click();
    QTest::qWait(20);
    const int row = window->dict_table->rowCount() - 1;
    ASSERT_EQ(row, 15);
    EXPECT_EQ(window->dict_table->verticalScrollBar()->maximum(), 0)
        << "the table shows every row; only the page scrolls";
    // rowViewportPosition() counts from below the table's header, so the header's height is added
    // before the point is mapped from the table into the page's viewport.
    const int top = window->dict_table->horizontalHeader()->height() +
                    window->dict_table->rowViewportPosition(row);
    const QPoint in_viewport = window->dict_table->mapTo(scroll->viewport(), QPoint(0, top));
    EXPECT_GE(in_viewport.y(), 0);
    EXPECT_LE(in_viewport.y() + window->dict_table->rowHeight(row), scroll->viewport()->height())
        << "the new row is on screen";
    EXPECT_EQ(window->dict_table->currentRow(), row);
    EXPECT_EQ(window->dict_table->currentColumn(), 0);
    // An open cell editor is a line edit inside the table's viewport, so finding exactly one shows
    // that the new cell is open and no other editor is left over.
    const auto editors = window->dict_table->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(editors.size(), 1) << "the reading cell is open for typing";
    EXPECT_TRUE(editors[0]->isVisible());
    // The editor must lie over its cell after the table has grown and the page has scrolled, and
    // not where the cell was when editing began.
    EXPECT_EQ(editors[0]->geometry().center(),
              window->dict_table->visualRect(window->dict_table->model()->index(row, 0)).center());
}

TEST_F(SettingsWindowTest, DeleteFindsTheRowOfTheClickedButton) {
    auto window = make_window();
    window->_add_dictionary_row(QStringLiteral("1"), QStringLiteral("one"));
    window->_add_dictionary_row(QStringLiteral("2"), QStringLiteral("two"));
    window->_add_dictionary_row(QStringLiteral("3"), QStringLiteral("three"));
    // The pointer is taken before the first deletion. Afterwards its button sits in row 1, not 2,
    // so a handler that remembered the row from the time of adding would miss it. The right row is
    // found at the click, and only "2" remains.
    QPushButton* third = delete_button(*window, 2);
    delete_button(*window, 0)->click();
    third->click();
    ASSERT_EQ(window->dict_table->rowCount(), 1);
    EXPECT_EQ(cell(*window, 0, 0), QStringLiteral("2"));
    EXPECT_EQ(cell(*window, 0, 1), QStringLiteral("two"));
}

TEST_F(SettingsWindowTest, ARowAddedAndLeftEmptyIsDroppedAtSave) {
    auto window = make_window();
    // The row is added but nothing is typed. The save filters what it stores and leaves the table
    // alone, so the user can still fill the row in and save again.
    window->_on_add_dict_row();
    window->_save_settings();
    EXPECT_EQ(store_->get("user_dictionary"), Json::array());
    EXPECT_EQ(window->dict_table->rowCount(), 1) << "it stays in the table";
}

// --- microphone list and test -------------------------------------------------------------

TEST_F(SettingsWindowTest, TheDeviceListStartsWithDefault) {
    auto window = make_window();
    ASSERT_EQ(window->mic_combo->count(), 3);
    EXPECT_EQ(window->mic_combo->itemText(0), QStringLiteral("Default"));
    // The data behind an item is what gets saved: null for Default and the device's name for the
    // rest, not its number or its position in the list.
    EXPECT_TRUE(window->mic_combo->itemData(0).isNull());
    EXPECT_EQ(window->mic_combo->itemData(2).toString(), QStringLiteral("Headset Mic"));

    // The list is rebuilt even when the listing fails, so names from the earlier reading do not
    // stay on offer.
    microphones_->fail_listing = true;
    window->_load_microphone_devices();
    EXPECT_EQ(window->mic_combo->count(), 1) << "a failed listing leaves only Default";
}

// A microphone unplugged right now stays the choice, under its name, through refreshes of the
// list, until it is back or the user picks another.
TEST_F(SettingsWindowTest, AnUnpluggedMicrophoneStaysInTheListUntilItIsBack) {
    store_->batch_update({{"microphone", "Gone Mic"}});
    auto window = make_window();
    // Four items: Default, the two listed devices and, as the last one, the stored microphone that
    // is absent.
    ASSERT_EQ(window->mic_combo->count(), 4);
    EXPECT_EQ(window->mic_combo->currentIndex(), 3);
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("(未接続) Gone Mic"));
    EXPECT_EQ(window->mic_combo->toolTip(), QStringLiteral("(未接続) Gone Mic"));

    window->_refresh_microphone_devices();
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("(未接続) Gone Mic"));
    EXPECT_EQ(window->mic_combo->count(), 4) << "one item for it, not one per refresh";

    // The device comes back under the number 7 and is recognised by its name. The count stays at
    // four because the real entry takes the place of the absent one.
    microphones_->devices.push_back({7, "Gone Mic"});
    window->_refresh_microphone_devices();
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("Gone Mic"));
    EXPECT_EQ(window->mic_combo->count(), 4);

    // The selected device unplugged while the window is open stays selected too.
    microphones_->devices.pop_back();
    window->_refresh_microphone_devices();
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("(未接続) Gone Mic"));
    // The prefix for an absent device is for display only; the save writes the bare name, so the
    // choice fits again once the device is back.
    window->_save_settings();
    EXPECT_EQ(store_->get("microphone"), Json("Gone Mic"));

    // An index of an older file that no device has reads as the number.
    store_->batch_update({{"microphone", 9}});
    // The store was changed behind the first window's back, so a new window is built to load the
    // number.
    auto older = make_window();
    EXPECT_EQ(older->mic_combo->currentText(), QStringLiteral("(未接続) 9"));
}

TEST_F(SettingsWindowTest, LevelBands) {
    struct Band {
        double rms;
        int percent;
        const char* color;
        const char* status;
    };
    // One percent is an RMS of 300, rounded down and capped at 100: 299 gives 0, 2999 gives 9,
    // 11999 gives 39, and 45000 would be 150 but shows 100. The rows sit on both sides of each
    // change of colour, at 1, 10 and 40 percent. At 0 the bar is green and asks the user to speak,
    // as silence is no fault yet.
    const Band bands[] = {
        {0, 0, "#4ade80", "話しかけてください"},
        {299, 0, "#4ade80", "話しかけてください"},
        {300, 1, "#f87171", "音が小さすぎます。マイク設定を確認してください"},
        {2999, 9, "#f87171", "音が小さすぎます。マイク設定を確認してください"},
        {3000, 10, "#facc15", "やや小さめです。マイクに近づいてください"},
        {11999, 39, "#facc15", "やや小さめです。マイクに近づいてください"},
        {12000, 40, "#4ade80", "良好 — 認識できるレベルです"},
        {30000, 100, "#4ade80", "良好 — 認識できるレベルです"},
        {45000, 100, "#4ade80", "良好 — 認識できるレベルです"},
    };
    auto window = make_window();
    window->_start_mic_test();
    ASSERT_TRUE(window->_mic_test_running);
    for (const auto& b : bands) {
        SCOPED_TRACE(b.rms);
        // Sets the level in the fake capture and runs the update by hand, so the result does not
        // depend on when a timer fires.
        microphones_->capture->rms = b.rms;
        window->_update_mic_test_level();
        EXPECT_EQ(window->mic_test_level->value(), b.percent);
        EXPECT_EQ(window->_mic_test_last_color, QString::fromLatin1(b.color));
        EXPECT_TRUE(window->mic_test_level->styleSheet().contains(
            QStringLiteral("background-color: %1").arg(QString::fromLatin1(b.color))));
        EXPECT_EQ(window->mic_test_label->text(), QStringLiteral("● 録音中  入力レベル: %1%  %2")
                                                      .arg(b.percent)
                                                      .arg(QString::fromUtf8(b.status)));
    }
}

TEST_F(SettingsWindowTest, TheTestRecordsFromTheSelectionAndStopsCleanly) {
    store_->batch_update({{"microphone", "USB Mic"}});
    auto window = make_window();
    // The selection now differs from the stored microphone. The test must record from what the box
    // shows, so that the user can try a device before saving it.
    window->mic_combo->setCurrentIndex(2);
    window->mic_test_btn->click();
    EXPECT_EQ(microphones_->capture->microphone, "Headset Mic");
    EXPECT_EQ(store_->get("microphone"), "USB Mic") << "the stored choice stays";
    EXPECT_EQ(window->mic_test_btn->text(), QStringLiteral("テスト停止"));
    EXPECT_EQ(window->mic_test_label->text(), QStringLiteral("● 録音中… 話しかけてください"));

    // The same button stops the test. Closing the stream also puts the label, the bar and the
    // button back to how they were.
    window->mic_test_btn->click();
    EXPECT_FALSE(microphones_->capture->open);
    EXPECT_EQ(window->mic_test_btn->text(), QStringLiteral("テスト開始"));
    EXPECT_EQ(window->mic_test_level->value(), 0);
    EXPECT_EQ(window->mic_test_label->text(),
              QStringLiteral("「テスト開始」を押して話しかけてください"));
}

TEST_F(SettingsWindowTest, RefreshKeepsTheSelectionPresentOrNot) {
    auto window = make_window();
    window->mic_combo->setCurrentIndex(2);
    // The other device changes while Headset Mic stays, so the selection must be found again by
    // name and not carried over just because the list was left alone.
    microphones_->devices = {{0, "New Mic"}, {5, "Headset Mic"}};
    window->mic_refresh_btn->click();
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("Headset Mic"));
    EXPECT_EQ(window->save_status_label->text(), QStringLiteral("マイク一覧を更新しました"));

    microphones_->devices = {{0, "New Mic"}};
    window->_refresh_microphone_devices();
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("(未接続) Headset Mic"));
    // The notice is still there 2.7 s after the second refresh and gone at 3.2 s, so it lives for
    // about three seconds, like the text of a successful save.
    QTest::qWait(2700);
    EXPECT_EQ(window->save_status_label->text(), QStringLiteral("マイク一覧を更新しました"));
    QTest::qWait(500);
    EXPECT_TRUE(window->save_status_label->text().isEmpty());
}

TEST_F(SettingsWindowTest, RefreshDuringATestRestartsItOnTheSelection) {
    auto window = make_window();
    window->mic_combo->setCurrentIndex(1);
    window->_start_mic_test();
    // The device under test disappears from the list while it is being recorded, which is the
    // hardest case for a refresh.
    microphones_->devices = {{5, "Headset Mic"}};
    window->_refresh_microphone_devices();
    EXPECT_TRUE(window->_mic_test_running);
    // Two starts and one stop: the test's own start, then the refresh closes the stream, reads the
    // list and starts again. The second stream is still open here.
    EXPECT_EQ(microphones_->capture->starts, 2);
    EXPECT_EQ(microphones_->capture->stops, 1) << "the stream was closed before the re-reading";
    // USB Mic is gone but stays the selection, shown as absent; the test asks for it again.
    EXPECT_EQ(window->mic_combo->currentText(), QStringLiteral("(未接続) USB Mic"));
    EXPECT_EQ(microphones_->capture->microphone, Json("USB Mic"));
    EXPECT_EQ(window->mic_test_label->text(), QStringLiteral("● 録音中… 話しかけてください"));
}

TEST_F(SettingsWindowTest, AnotherDeviceDuringATestStopsIt) {
    auto window = make_window();
    window->_start_mic_test();
    // A change of selection ends the test and does not move it to the new device, unlike a
    // refresh, which resumes on the selection. The label then asks the user to start again.
    window->mic_combo->setCurrentIndex(1);
    EXPECT_FALSE(window->_mic_test_running);
    EXPECT_FALSE(microphones_->capture->open);
    EXPECT_EQ(window->mic_test_label->text(),
              QStringLiteral("マイクが変更されました。再度テストを実行してください。"));
}

TEST_F(SettingsWindowTest, ATestThatCannotStartShowsTheWarningBox) {
    microphones_->capture->fail_start = true;
    auto window = make_window();
    QString title;
    QString text;
    // Queued before the start, because the warning holds up _start_mic_test() until it is closed;
    // both strings are filled by the time the call returns.
    answer_next_message_box(title, text);
    window->_start_mic_test();
    EXPECT_EQ(title, QStringLiteral("Microphone Test Failed"));
    EXPECT_EQ(text, QStringLiteral("Could not start the microphone test.\ndevice unavailable"));
    EXPECT_FALSE(window->_mic_test_running);
    EXPECT_EQ(window->mic_test_btn->text(), QStringLiteral("テスト開始"));
}

TEST_F(SettingsWindowTest, ClosingTheWindowClosesTheTestStream) {
    auto window = make_window();
    window->show();
    window->_start_mic_test();
    ASSERT_TRUE(microphones_->capture->open);
    // The window object still exists at the check below, so it is the closing that releases the
    // microphone and not the destructor.
    window->close();
    EXPECT_FALSE(microphones_->capture->open);
}

// --- hotkey capture -----------------------------------------------------------------------

void press(SettingsWindow& w, Qt::Key key, quint32 scan_code, quint32 native_key,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The scan code and native key are filled in by hand because the capture depends on them. The
    // event goes directly to the window, past focus and shortcut handling, so only the window's
    // own treatment of the key is tested.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, scan_code, native_key, 0);
    QCoreApplication::sendEvent(&w, &event);
}

// The native key is what Qt reports for the event, after NumLock, Caps Lock and Shift; the key
// string must be the one the X11 hook reports for the key's X keycode (the scan code).
TEST_F(SettingsWindowTest, KeyboardCaptureTakesTheFirstKey) {
    struct Case {
        const char* name;
        Qt::Key key;
        quint32 scan_code;
        quint32 native_key;
        Qt::KeyboardModifiers modifiers;
        const char* label;
        const char* value;
    };
    // In the keypad case the event carries 0xffb1, which is 65457, but the expected string is
    // vk:65436: the keycode 87 is looked up and not the native key taken as it is. Likewise 0x41
    // (65) with Caps Lock ends as vk:97. The same 0xffb1 with a keycode the keymap lacks is
    // refused, and the old hotkey stays.
    const Case cases[] = {
        {"Escape keeps the old hotkey", Qt::Key_Escape, 9, 0xff1b, Qt::NoModifier, "Right Alt",
         "Key.alt_r"},
        {"a key without a key string keeps it", Qt::Key_unknown, 0, 0, Qt::NoModifier, "Right Alt",
         "Key.alt_r"},
        {"a keycode the keymap does not know keeps it", Qt::Key_1, 200, 0xffb1, Qt::NoModifier,
         "Right Alt", "Key.alt_r"},
        {"Right Ctrl is taken", Qt::Key_Control, 105, 0xffe4, Qt::NoModifier, "Right Ctrl",
         "Key.ctrl_r"},
        {"F5 is taken", Qt::Key_F5, 71, 0xffc2, Qt::NoModifier, "F5", "Key.f5"},
        {"keypad 1 with NumLock on is the key the hook reports", Qt::Key_1, 87, 0xffb1,
         Qt::KeypadModifier, "VK 65436", "vk:65436"},
        {"a with Caps Lock on is the key the hook reports, named by its letter", Qt::Key_A, 38,
         0x41, Qt::NoModifier, "A", "vk:97"},
        {"Tab is taken, not spent on the focus", Qt::Key_Tab, 23, 0xff09, Qt::NoModifier, "Tab",
         "Key.tab"},
        {"Shift+Tab is taken as Tab", Qt::Key_Backtab, 23, 0xfe20, Qt::ShiftModifier, "Tab",
         "Key.tab"},
        {"the left Super key is named as the keyboard labels it", Qt::Key_Super_L, 133, 0xffeb,
         Qt::NoModifier, "Left Super", "Key.cmd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case, so that each begins from the default Key.alt_r with no capture
        // behind it.
        auto window = make_window();
        window->hotkey_capture_btn->click();
        EXPECT_EQ(window->hotkey_label->text(), QStringLiteral("キーを押してください..."));
        EXPECT_EQ(window->hotkey_label->styleSheet(), SettingsWindow::hotkey_label_capture_style());
        EXPECT_FALSE(window->hotkey_capture_btn->isEnabled());
        EXPECT_EQ(window->hotkey_capture_btn->text(), QStringLiteral("入力中..."));
        press(*window, c.key, c.scan_code, c.native_key, c.modifiers);
        // One key press ends the capture whatever its outcome, so the label, style and button must
        // be back to normal for a refused key as well as for a taken one.
        EXPECT_FALSE(window->_capturing_hotkey);
        EXPECT_EQ(window->hotkey_label->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(window->hotkey_label->styleSheet(), SettingsWindow::hotkey_label_normal_style());
        EXPECT_TRUE(window->hotkey_capture_btn->isEnabled());
        EXPECT_EQ(window->hotkey_capture_btn->text(), QStringLiteral("変更"));
        EXPECT_EQ(window->_hotkey_value, QString::fromLatin1(c.value));
        EXPECT_EQ(store_->get("hotkey"), "Key.alt_r") << "nothing is stored before the save";
        window->_save_settings();
        EXPECT_EQ(store_->get("hotkey"), c.value);
        // The save above stored this case's key. The next window would load it as the old hotkey,
        // while the cases that keep the old one expect Key.alt_r.
        store_->reset();
    }
}

TEST_F(SettingsWindowTest, AShortcutKeyGoesToAWaitingCapture) {
    auto window = make_window();
    window->show();
    // A shortcut fires only in an active window that is really on the screen, so the test waits
    // until it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F5), window.get());
    QObject::connect(shortcut, &QShortcut::activated, [&fired] { ++fired; });

    window->hotkey_capture_btn->click();
    // QTest::keyClick() takes the path through Qt's shortcut handling, which the press() helper
    // leaves out. That is the point here: the shortcut would get the key first if the waiting
    // capture did not claim it.
    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(window->_capturing_hotkey) << "the key ended the capture";

    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_EQ(fired, 1) << "without a capture the shortcut works as ever";
}

TEST_F(SettingsWindowTest, HookCaptureHandsOnePressToTheWindow) {
    auto s = services();
    s.capture_through_hook = true;
    auto window = make_window(std::move(s));

    // Calls the handler from another thread, as a keyboard hook would, with the fake's lock held.
    // The join makes sure both presses are delivered before the test goes on; the window picks up
    // the result only when the event loop runs, hence the waits after each call.
    auto press_on_hook_thread = [this](platform::HookKey key) {
        std::thread([this, key] {
            std::lock_guard lock(hook_->mutex);
            if (hook_->on_press) {
                hook_->on_press(key);
                // Sent before the window's thread has had a chance to stop the listener. If it
                // were taken, the value would end up as Key.f9, and both rounds below would fail.
                hook_->on_press(platform::HookKey::named("f9"));  // a second press is ignored
            }
        }).join();
    };

    window->_start_hotkey_capture();
    EXPECT_TRUE(hook_->running);
    // Escape through the hook keeps the old hotkey, just as it does from the keyboard, and still
    // uses up the one press the listener waits for.
    press_on_hook_thread(platform::HookKey::named("esc"));
    QTest::qWait(50);
    EXPECT_FALSE(hook_->running) << "the one-shot listener stops after the first press";
    EXPECT_EQ(window->_hotkey_value, QStringLiteral("Key.alt_r"));
    EXPECT_TRUE(window->hotkey_capture_btn->isEnabled());

    // A listener that stopped after its press can be started again in the same window.
    window->_start_hotkey_capture();
    press_on_hook_thread(platform::HookKey::named("ctrl_r"));
    QTest::qWait(50);
    EXPECT_EQ(window->_hotkey_value, QStringLiteral("Key.ctrl_r"));
    EXPECT_EQ(window->hotkey_label->text(), QStringLiteral("Right Ctrl"));
}

TEST_F(SettingsWindowTest, AHookResultAfterTheWindowWasDestroyedIsDropped) {
    auto s = services();
    s.capture_through_hook = true;
    auto window = make_window(std::move(s));
    window->_start_hotkey_capture();
    FakeHook::KeyHandler handler;
    {
        std::lock_guard lock(hook_->mutex);
        // Copies the handler under the lock, so it can still be called after the window and its
        // listener are gone, like a press that was already on its way.
        handler = hook_->on_press;
    }
    window.reset();
    EXPECT_FALSE(hook_->running) << "the listener is stopped with the window";
    // There is nothing to compare afterwards: the test passes if neither the call nor the queued
    // result touches the destroyed window.
    handler(platform::HookKey::named("ctrl_r"));
    QTest::qWait(50);  // the queued result finds no window and does nothing
}

}  // namespace
}  // namespace mirelo::testing
