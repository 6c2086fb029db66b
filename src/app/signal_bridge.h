#pragma once
// SignalBridge carries what the hotkey thread and the dictation workers want shown or done on the
// GUI thread. It lives on the GUI thread; signals emitted elsewhere reach their receivers there by
// queued connection, in the order emitted.

#include <QObject>
#include <QString>

namespace mirelo {

class SignalBridge : public QObject {
    Q_OBJECT

  public:
    explicit SignalBridge(QObject* parent = nullptr) : QObject(parent) {}

  Q_SIGNALS:
    // A recording began (the status window shows its recording state).
    void recording_started();
    // The recording is with the speech service.
    void processing_started();
    // The text was pasted; `total_ms` from the worker's start to the end of the paste.
    void paste_done(const QString& text, double total_ms);
    // A dictation ended with this message.
    void error_occurred(const QString& message);
    // The text is on the clipboard only: this desktop lets no program send the paste key.
    void copied_to_clipboard(const QString& text);
    // The microphone seems wrong: open the settings window.
    void open_settings_requested();
    // Resume the microphone poll with this interval.
    void timer_start_requested(int interval_ms);
    // Pause the microphone poll.
    void timer_stop_requested();
    // A kept recording is being sent again (the status window shows the processing state).
    void resend_started();
    // The take could not be written to the disk (`reason`) and lives in memory only.
    void take_not_saved(const QString& reason);
    // The dictation that just failed can be resent from this outbox record.
    void resend_offered(const QString& record_id);
};

}  // namespace mirelo
