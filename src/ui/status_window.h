#pragma once
// The small floating window near the bottom-right corner that shows what a dictation is doing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "ui/elided_label.h"
#include "ui/pulse_indicator.h"
#include "ui/waveform_widget.h"

namespace mirelo {

// What the diagnostics source reports about the input; absent members show their defaults.
struct InputInfo {
    std::optional<std::string> device;  // the active input device's label
    std::optional<double> rms;          // latest RMS in 16-bit sample units
    bool recording = false;
};
// The diagnostics source: nullopt counts as an empty report; it may throw.
using InputInfoSource = std::function<std::optional<InputInfo>()>;

// Shows recording (pulse, level bars, device line), processing, done and error states. It shows
// itself only when a recording starts; done and error hide it a moment later. Those delayed hides
// are withdrawn when a new recording starts, so the window never vanishes while the user speaks.
// Built once, hidden, placed once at the bottom-right of the primary screen's free area.
class StatusWindow : public QWidget {
  public:
    static constexpr int WIDTH = 320;
    static constexpr int HEIGHT = 142;
    static constexpr int SCREEN_MARGIN = 20;
    static constexpr int DONE_HIDE_MS = 2000;
    static constexpr int ERROR_HIDE_MS = 3000;
    // An error that offers a resend or the settings stays long enough to reach the button.
    static constexpr int RESEND_OFFER_HIDE_MS = 8000;
    static constexpr int DIAG_REFRESH_MS = 250;
    static constexpr int PREVIEW_CHARS = 30;
    static constexpr int DEVICE_CHARS = 24;
    // An error may wrap onto a second line, so the service's message stays readable.
    static constexpr int ERROR_LINES = 2;
    // Object name of the one-shot timers of pending hides.
    static constexpr const char* HIDE_TIMER_NAME = "StatusHideTimer";

    explicit StatusWindow(QWidget* parent = nullptr);

    // Recording look; starts both animations and the diagnostics refresh; shows and raises.
    void set_recording();
    // Processing look; stops the animations; visibility unchanged.
    void set_processing();
    // Done look with the start of the pasted text; hides 2 s later.
    void set_done(const QString& text_preview = QString());
    // Error look with the message on up to two lines; hides 3 s later. A failure with a hint
    // shows the hint on the first line and the service's words on the second; a refused API key
    // also shows "設定を開く" and stays as long as a resend offer.
    void set_error(const QString& message = QStringLiteral("エラー"));
    // The text waits on the clipboard for the user's own Ctrl+V.
    void set_copied(const QString& notice);
    // A warning the user must not miss (the take is not on the disk), with its reason on the
    // second line; shown and raised, hides like an error.
    void set_warning(const QString& notice, const QString& reason);
    // Idle look; visibility unchanged.
    void set_idle();
    // A kept recording is sent again: processing look, shown and raised like a recording.
    void set_resending();
    // In the error state: offers to send the failed take `record_id` again (the "再送信" button,
    // or a click on the error text). Any later state withdraws the offer.
    void offer_resend(const QString& record_id);
    // Called with the record id when the user takes the offer.
    std::function<void(const QString&)> on_resend_requested;
    // Called when the user takes the error's "設定を開く" (a refused API key).
    std::function<void()> on_open_settings_requested;
    // The error state shows a refused API key and offers the settings.
    bool settings_offered() const { return _settings_offered; }
    // Shows the speech-to-text engine's display name.
    void set_engine_info(const QString& info);
    // Stores the diagnostics source and refreshes the line at once.
    void set_input_info_callback(InputInfoSource callback);

    // Reads the diagnostics source into the line below the bars: the device's name and, until
    // the done state, the level.
    void _refresh_input_diag();
    // The device line's name for a device label of the capture ("既定のマイク" for the system
    // default).
    static QString device_display_name(const std::string& label);
    // Lifts the window above other applications' windows where the system needs more than
    // the stays-on-top hint.
    static void _macos_float_window(QWidget* widget);

    // The timers of the hides scheduled and not yet run.
    std::vector<QTimer*> pending_hides() const;
    const QTimer& diag_timer() const { return *_diag_timer; }
    // False when the window was built opaque (no compositing manager).
    bool translucent() const { return translucent_; }

    PulseIndicator* pulse;
    // Both draw a text wider than the window cut with "…"; the window's tooltip holds the whole
    // done or error text, and the diagnostics line always keeps its RMS part.
    ElidedLabel* status_label;
    QLabel* engine_label;
    WaveformWidget* waveform;
    ElidedLabel* input_diag_label;
    QPushButton* resend_button;
    QPushButton* settings_button;  // "設定を開く", shown with a refused key's error
    // The record the error state offers to resend; empty when none.
    const QString& offered_resend() const { return _offered_resend; }
    // Takes the offer (what the button and the error text do).
    void _request_resend();

    // The panel's shadow as the translucent window paints it; null before the first show and
    // in the opaque look.
    const QImage& panel_shadow() const { return shadow_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _build_layout();
    void _place_on_screen();
    void _stop_activity();
    void _schedule_hide(int delay_ms);
    void _withdraw_pending_hides();
    // `whole` is the tooltip: the text before any shortening, empty for none.
    void _show_state(const QString& text, const QString& style, const QString& whole = QString(),
                     int lines = 1);

    void _withdraw_resend_offer();
    void _make_panel_shadow();

    InputInfoSource _input_info_callback;
    bool _in_error = false;
    bool _settings_offered = false;
    bool _level_shown = true;  // the device line ends with the level figure
    QString _offered_resend;
    QTimer* _diag_timer;
    bool translucent_ = true;  // drawn over the desktop, with rounded corners and a shadow
    QFrame* panel_ = nullptr;
    QImage shadow_;
};

}  // namespace mirelo
