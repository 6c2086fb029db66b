#pragma once
// The settings window: a frameless, fixed-size window with its own title bar, a sidebar over six
// pages and a bottom bar with the save status, a restart button and the save button.
//
// It works on a snapshot: building it reads every value it shows from the store; edits stay in
// the controls until the save button writes them all back in one batch and then applies the
// launch-at-login registration. Closing discards unsaved edits. Outside Windows, the first focus
// on a field that takes typed input is reported once (the tray then stops the global hotkey,
// which only a restart brings back), so saves ask for a restart and offer the button.
//
// The controls and operations are public: the tray drives the window through them and the tests
// inspect them.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QString>

#include "base/logging.h"
#include "settings/settings_manager.h"
#include "ui/settings_window/settings_window_services.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QScrollArea;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace mirelo {

class ModelDownloads;
class PathLabel;

class SettingsWindow : public QMainWindow {
    Q_OBJECT

  public:
    // The device list's width in characters; longer names are elided in the closed list.
    static constexpr int MIC_COMBO_MIN_CHARS = 20;

    SettingsWindow(SettingsManager& settings, QString stt_engine_name = {},
                   QWidget* parent = nullptr, SettingsWindowServices services = {});
    ~SettingsWindow() override;

    // --- frame, loading and saving -------------------------------------------------------
    // Shows page idx and checks only its sidebar button.
    void _switch_page(int idx);
    // Fills every control from the store; writes nothing, emits nothing.
    void _load_settings();
    // Writes every control to the store, applies the launch-at-login registration and reports a
    // recognition change; throws with the reason when the file or the registration failed.
    void _save_settings();
    // Runs the save and shows its outcome; a success's text clears 3 s after each press, a
    // failure's stays until the next press or reset replaces it.
    void _on_save_button_clicked();
    void _clear_save_status();
    // Every setting back to its default, the controls reloaded, settings_changed emitted.
    void _reset_settings();
    // The reset button: names what the reset deletes (the API keys, the dictionary) and resets
    // only when the user agrees.
    void _confirm_and_reset_settings();
    // Starts a new instance through the tray's restart and quits this one.
    void _restart_application();
    void _install_sensitive_focus_watchers();
    void _emit_sensitive_focus_once();
    // A card: the frame ("Card") and the layout the page adds its rows to.
    std::pair<QFrame*, QVBoxLayout*> _create_card(const QString& title,
                                                  const QString& description = {});

    // --- pages ---------------------------------------------------------------------------
    QWidget* _create_general_page();
    QWidget* _create_stt_page();
    QWidget* _create_text_page();
    QWidget* _create_advanced_page();
    QWidget* _create_guide_page();
    QWidget* _create_about_page();
    void _add_dictionary_row(const QString& reading = {}, const QString& surface = {});
    void _on_add_dict_row();
    // Removes the row whose delete button sent the click (looked up at click time).
    void _delete_dictionary_row_by_sender();
    void _update_dict_empty_state();
    // Scrolls the page to `row` and opens its reading cell for editing.
    void _show_new_dictionary_row(int row);
    void _test_groq_connection();
    void _on_groq_test_done(bool ok, const QString& err);

    // --- speech recognition engine and local models --------------------------------------
    // Shows the local models' card only while "ローカル" is the engine chosen.
    void _on_engine_choice_changed();
    // Brings the offer card and every model row in line with the downloads and the models
    // folder.
    void _refresh_model_rows();
    // Starts downloading a catalogue model; `use_when_done`: the local engine with it is chosen
    // and saved when it is in place (the offer card's button).
    void _start_model_download(const std::string& name, bool use_when_done = false);
    void _on_offline_download_clicked();
    // Asks first, naming the model and its size; deletes on yes.
    void _confirm_and_delete_model(const std::string& name);
    // The downloads chose the local engine with `name`: the controls follow the store.
    void _on_local_engine_chosen(const QString& name);
    // The engine's display name on the About page (the tray tells a rebuilt engine's name), with
    // the badge's state property ENGINE_STATE_PROPERTY: "error" for the engine that stands in
    // when none can be made, "ok" otherwise.
    void set_stt_engine_name(const QString& name);
    static constexpr const char* ENGINE_STATE_PROPERTY = "engine_state";
    static bool engine_name_tells_error(const QString& name);

    // --- microphone list and test, hotkey capture ----------------------------------------
    void _load_microphone_devices(std::optional<QString> preferred_name = std::nullopt);
    void _refresh_microphone_devices();
    void _on_mic_selection_changed(int index);
    void _toggle_mic_test();
    void _start_mic_test();
    void _stop_mic_test();
    void _update_mic_test_level();
    void _start_hotkey_capture();
    void _finish_hotkey_capture(const QString& key_str);

    // --- launch at login -----------------------------------------------------------------
    void _set_startup_shortcut(bool enabled);
    static QString _get_app_dir();
    void _set_startup_windows(bool enabled);
    void _set_startup_launchagent(bool enabled);

    // --- state ---------------------------------------------------------------------------
    SettingsManager& settings;
    QString stt_engine_name;
    QString _hotkey_value;
    bool _loading = false;
    // The stored numbers that their spin boxes cannot show, until the user changes the box.
    std::map<const QSpinBox*, Json> _unshown_numbers;
    bool _sensitive_focus_emitted = false;
    bool _capturing_hotkey = false;
    // The save status shows a failure (kept until the next action).
    bool _save_status_failed = false;
    std::unique_ptr<LevelCapture> _mic_test_capture;
    QTimer* _mic_test_timer = nullptr;
    bool _mic_test_running = false;
    QString _mic_test_last_color;
    std::optional<QPoint> _drag_pos;
    // False when the window was built opaque, with square corners (no compositing manager).
    bool _translucent = true;
    QList<QPushButton*> _sidebar_buttons;
    QStackedWidget* page_stack = nullptr;
    QLabel* save_status_label = nullptr;
    QPushButton* restart_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* close_btn = nullptr;

    // General
    QLabel* hotkey_label = nullptr;
    // Wayland: the desktop's own binding of the key, or what to do without one.
    QLabel* desktop_hotkey_note_label = nullptr;
    QPushButton* hotkey_capture_btn = nullptr;
    QComboBox* recording_mode_combo = nullptr;
    QCheckBox* audio_check = nullptr;
    // API keys
    QLineEdit* groq_key_input = nullptr;
    QPushButton* groq_open_btn = nullptr;
    QPushButton* groq_test_btn = nullptr;
    QLabel* groq_test_label = nullptr;
    QLineEdit* openai_key_input = nullptr;
    QComboBox* lang_combo = nullptr;
    // Engine choice ("groq", "openai" or "local" as item data) and the local models
    QComboBox* engine_combo = nullptr;
    // "キー不要・オフライン": shown when the window opened without any key and without a local
    // model; one button downloads the recommended model and chooses the local engine with it.
    QFrame* offline_card = nullptr;
    QLabel* offline_size_label = nullptr;
    QPushButton* offline_download_btn = nullptr;
    QPushButton* offline_cancel_btn = nullptr;
    QProgressBar* offline_progress = nullptr;
    QLabel* offline_status_label = nullptr;
    QFrame* local_card = nullptr;
    // Why the models folder cannot be used, when it cannot (hidden otherwise).
    QLabel* models_error_label = nullptr;
    // One row per catalogue model, in catalogue order.
    struct ModelRow {
        std::string name;
        QFrame* frame = nullptr;
        QRadioButton* choose = nullptr;  // the model `local_model` names
        QLabel* recommended_badge = nullptr;
        QLabel* state_label = nullptr;
        QLabel* details_label = nullptr;
        QProgressBar* progress = nullptr;
        QPushButton* download_btn = nullptr;
        QPushButton* cancel_btn = nullptr;
        QPushButton* delete_btn = nullptr;
        QLabel* message_label = nullptr;  // the last failure, or a cancelled download
    };
    std::vector<ModelRow> model_rows;
    ModelRow* model_row(const std::string& name);
    QButtonGroup* model_choice_group = nullptr;
    QLineEdit* local_model_path_input = nullptr;
    // "参照..." (a file chooser), where the Qt build has file dialogs; null elsewhere.
    QPushButton* local_model_path_browse_btn = nullptr;
    // Shown while the path names no file.
    QLabel* local_model_path_warning = nullptr;
    // Dictionary
    QTableWidget* dict_table = nullptr;
    QLabel* _dict_empty_label = nullptr;
    QPushButton* dict_add_btn = nullptr;
    QScrollArea* _dict_scroll = nullptr;  // the Dictionary page's scroll area
    // Advanced
    QComboBox* mic_combo = nullptr;
    QPushButton* mic_refresh_btn = nullptr;
    QPushButton* mic_test_btn = nullptr;
    QProgressBar* mic_test_level = nullptr;
    QLabel* mic_test_label = nullptr;
    QSpinBox* delay_before = nullptr;
    QSpinBox* delay_after = nullptr;
    QSpinBox* min_recording = nullptr;
    QCheckBox* text_processing_check = nullptr;
    QCheckBox* filler_check = nullptr;
    QCheckBox* punctuation_check = nullptr;
    QCheckBox* startup_check = nullptr;
    QCheckBox* history_check = nullptr;
    QCheckBox* keep_audio_check = nullptr;
    QSpinBox* history_max_entries = nullptr;
    // Guide and About
    QPushButton* guide_dict_btn = nullptr;
    QLabel* guide_link_label = nullptr;
    QLabel* version_label = nullptr;
    QLabel* engine_badge = nullptr;
    // Where the program keeps its files, each with the button that opens its folder.
    struct PlaceRow {
        QString title;
        std::filesystem::path shown;   // the file or folder named
        std::filesystem::path folder;  // what the button opens
        PathLabel* path_label = nullptr;
        QPushButton* open_btn = nullptr;
    };
    std::vector<PlaceRow> place_rows;
    QLabel* place_status_label = nullptr;  // why a folder could not be opened
    QPushButton* reset_btn = nullptr;

    // The inline style of a download's progress bar, which carries its text.
    static QString download_bar_style();
    // The inline styles of the hotkey label and the level bar.
    static QString hotkey_label_normal_style();
    static QString hotkey_label_capture_style();
    static QString level_bar_style(const QString& chunk_color);
    // The inline style of the save status: success or failure.
    static QString save_status_style(bool failure);

  Q_SIGNALS:
    void settings_changed();
    void closed();
    void sensitive_input_focused();
    void groq_test_result(bool success, const QString& error);

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void _setup_ui();
    QWidget* _create_titlebar();
    QWidget* _create_sidebar();
    QWidget* _create_bottom_bar();
    // A page with the scroll-area frame: the wrapper and the content layout for its cards.
    std::pair<QWidget*, QVBoxLayout*> _create_scroll_page(const QString& title,
                                                          const QString& subtitle = {});
    Json _collect_settings() const;
    void _load_dictionary();
    // Lists the microphones afresh and selects `keep` (see _select_microphone).
    void _list_microphones(const Json& keep);
    // Selects the item of mic_combo that a `microphone` value names (a device name, or the older
    // PortAudio index); "Default" for null. A value that names no listed device (a microphone
    // unplugged right now) gets an item of its own, "(未接続) " and the name, which saves the
    // value back as it is.
    void _select_microphone(const Json& value);
    // The `microphone` value that the current item of mic_combo saves.
    Json _selected_microphone() const;
    // A stored number into its spin box; a number the box cannot show (beyond its range, or not
    // a whole number) is kept and saved back as it is until the user changes the box.
    void _load_number(QSpinBox& box, const SettingKey<NumberSetting>& key);
    // What a save writes for the box: its value, or the kept number.
    Json _number_to_save(const QSpinBox& box) const;
    // The selected device's whole name as the list's tooltip, and an open list wide enough for
    // every name.
    void _show_whole_microphone_names();
    void _restore_hotkey_controls();
    void _create_history_card(QVBoxLayout* page_layout);
    void _create_places_card(QVBoxLayout* page_layout);
    void _open_place_folder(const PlaceRow& row);
    void _create_engine_card(QVBoxLayout* page_layout);
    void _create_offline_card(QVBoxLayout* page_layout);
    void _create_local_models_card(QVBoxLayout* page_layout);
    QFrame* _create_model_row(const models::ModelInfo& model);
    void _connect_model_downloads();
    void _load_engine_settings();
    // The values of `stt_backend`, `cloud_provider`, `local_model` and `local_model_path`.
    void _collect_engine_settings(Json& values) const;
    void _show_model_row(ModelRow& row);
    void _show_offline_card();
    void _choose_model_file();
    void _check_model_file_path();
    void _finish_hook_capture(std::optional<std::string> key_str);
    void _stop_hook_capture();
    // The bottom bar's status text: in green, or in the error colour for a failure.
    void _set_save_status(const QString& text, bool failure = false);
    // The same, cleared 3 s later unless it is a failure.
    void _show_save_status(const QString& text, bool failure = false);
    void _clear_save_status_later();

    SettingsWindowServices services_;
    std::shared_ptr<ModelDownloads> model_downloads_;
    std::unique_ptr<platform::KeyboardHook> capture_hook_;
    // The user pressed "更新": the next listing re-reads the devices even when nothing seems to
    // have changed.
    bool force_device_reread_ = false;
    // Tells a late result of an abandoned hook capture from the current one.
    unsigned capture_generation_ = 0;
    Logger log_{"settings_window"};
};

}  // namespace mirelo
