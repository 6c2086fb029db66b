// The command service over QtDBus. The bus name and the object stay registered for the life of
// the process once taken, so a paused hotkey answers "paused" instead of looking like no running
// instance; only the sink comes and goes with start() and stop(). Everything runs on the GUI
// thread, where the hotkey controller starts its listener.
//
// A caller waits 8 s for the answer and then gives up, but D-Bus cannot take a sent call back:
// a program that was stopped (kill -STOP, a debugger, a swapped-out machine) finds the call in
// its socket when it resumes, and a command queued behind slow ones comes to its turn late. So
// the caller sends the moment it gives up, and the program carries a command out only while that
// moment is far enough ahead for the answer to arrive in time; a later one is answered "expired"
// and logged. The moment is read on CLOCK_MONOTONIC, one clock for every process of the machine
// and the one the caller's own timeout runs on, which no setting of the wall clock moves.
//
// The answer waits until the command's turn has come: the caller hears whether it started or
// ended a take, and if not, why not.
#include <time.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "platform/remote_command.h"

namespace mirelo::platform {

namespace {

// How long a caller waits for the answer. A busy program (a queue of commands, a microphone slow
// to open) still answers within it; a stopped one makes the caller give up.
constexpr int kCallTimeoutMs = 8000;
// The bus library's timeout runs on a coarse timer of Qt's, which may fire up to 5 % early: the
// caller gives it this much more, so that it never gives up before the moment it sent (and then
// told the program acted late, it would report a command failed that the program carried out).
constexpr int kTimerSlackMs = 500;
// Time kept for acting (the microphone opens, slowly on a loaded machine) and for the answer's
// way back to the caller: a command whose turn comes later is refused as too late.
constexpr std::uint64_t kAnswerMarginNs = 4000ULL * 1000000ULL;
const char* const kErrorPrefix = "com.mirelo.app.Error.";

std::uint64_t monotonic_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

struct RefusalName {
    EdgeOutcome outcome;
    const char* name;  // after kErrorPrefix
    const char* text;  // the error's message, for other clients (busctl, gdbus)
};
constexpr RefusalName kRefusals[] = {
    {EdgeOutcome::already_recording, "AlreadyRecording", "a take is already running"},
    {EdgeOutcome::nothing_to_end, "NothingToEnd", "no take is running"},
    {EdgeOutcome::previous_take_stopping, "PreviousTakeStopping",
     "the previous take is still being stopped; no take started"},
    {EdgeOutcome::not_started, "NotStarted", "the recording could not start"},
    {EdgeOutcome::too_late, "Expired",
     "the command came after its caller stopped waiting; ignored"},
    {EdgeOutcome::stopped, "Paused", "the hotkey is stopped until Mirelo restarts"},
};

const RefusalName& refusal_of(EdgeOutcome outcome) {
    for (const RefusalName& refusal : kRefusals) {
        if (refusal.outcome == outcome) {
            return refusal;
        }
    }
    return kRefusals[std::size(kRefusals) - 1];
}

void send_answer(const QDBusMessage& call, EdgeOutcome outcome) {
    if (outcome == EdgeOutcome::acted) {
        QDBusConnection::sessionBus().send(call.createReply());
        return;
    }
    const RefusalName& refusal = refusal_of(outcome);
    QDBusConnection::sessionBus().send(
        call.createErrorReply(QString::fromLatin1(kErrorPrefix) + QString::fromLatin1(refusal.name),
                              QString::fromLatin1(refusal.text)));
}

class CommandObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mirelo.app.PushToTalk")

  public:
    void set_sink(TriggerSource::AnsweringSink sink) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }

  public Q_SLOTS:
    // `deadline_ns`: the caller's CLOCK_MONOTONIC time at which it stops waiting for the answer.
    void PttDown(qulonglong deadline_ns, const QDBusMessage& message) {
        deliver(TriggerEdge::down, deadline_ns, message);
    }
    void PttUp(qulonglong deadline_ns, const QDBusMessage& message) {
        deliver(TriggerEdge::up, deadline_ns, message);
    }
    void Toggle(qulonglong deadline_ns, const QDBusMessage& message) {
        deliver(TriggerEdge::toggle, deadline_ns, message);
    }

  private:
    void deliver(TriggerEdge edge, qulonglong deadline_ns, const QDBusMessage& message) {
        message.setDelayedReply(true);
        TriggerSource::AnsweringSink sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (!sink) {
            send_answer(message, EdgeOutcome::stopped);
            return;
        }
        AnsweredEdge call;
        call.edge = edge;
        const std::uint64_t deadline = deadline_ns;
        call.still_wanted = [deadline] { return monotonic_now_ns() + kAnswerMarginNs < deadline; };
        call.answer = [message](EdgeOutcome outcome) { send_answer(message, outcome); };
        sink(std::move(call));
    }

    std::mutex mutex_;
    TriggerSource::AnsweringSink sink_;
};

// The one registration of the process; created on first use and never released.
CommandObject* g_object = nullptr;
QString g_registration_error;

// Takes the object path first and the bus name second, so whoever sees the name also finds the
// object. g_object is set only when both succeed; a failure undoes the earlier step, and the next
// start() tries again from the beginning.
bool ensure_registered() {
    if (g_object != nullptr) {
        return true;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        g_registration_error = QStringLiteral("no session bus: ") + bus.lastError().message();
        return false;
    }
    auto* object = new CommandObject;
    if (!bus.registerObject(QString::fromLatin1(COMMAND_OBJECT_PATH), object,
                            QDBusConnection::ExportAllSlots)) {
        g_registration_error =
            QStringLiteral("cannot register the object: ") + bus.lastError().message();
        delete object;
        return false;
    }
    if (!bus.registerService(QString::fromLatin1(COMMAND_SERVICE_NAME))) {
        g_registration_error = QStringLiteral("cannot own the name ") +
                               QString::fromLatin1(COMMAND_SERVICE_NAME) + QStringLiteral(": ") +
                               bus.lastError().message();
        bus.unregisterObject(QString::fromLatin1(COMMAND_OBJECT_PATH));
        delete object;
        return false;
    }
    g_object = object;
    return true;
}

class CommandServiceSource final : public TriggerSource {
  public:
    ~CommandServiceSource() override { stop(); }
    std::string name() const override { return "command line (D-Bus com.mirelo.app)"; }
    bool start(Sink sink) override { return start_answering(std::move(sink), {}); }
    bool start_answering(Sink, AnsweringSink answering) override {
        if (!ensure_registered()) {
            error_ = g_registration_error.toStdString();
            return false;
        }
        g_object->set_sink(std::move(answering));
        alive_ = true;
        return true;
    }
    void stop() override {
        if (alive_ && g_object != nullptr) {
            g_object->set_sink({});
        }
        alive_ = false;
    }
    bool is_alive() const override { return alive_; }
    std::string last_error() const override { return error_; }

  private:
    std::atomic<bool> alive_{false};
    std::string error_;
};

const char* method_of(TriggerEdge edge) {
    switch (edge) {
        case TriggerEdge::down:
            return "PttDown";
        case TriggerEdge::up:
            return "PttUp";
        case TriggerEdge::toggle:
            break;
    }
    return "Toggle";
}

}  // namespace

RemoteCommandResult send_remote_command(TriggerEdge edge) {
    using Outcome = RemoteCommandResult::Outcome;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return {Outcome::not_running, bus.lastError().message().toStdString()};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(COMMAND_SERVICE_NAME), QString::fromLatin1(COMMAND_OBJECT_PATH),
        QString::fromLatin1(COMMAND_INTERFACE), QString::fromLatin1(method_of(edge)));
    // Taken before the call is sent, so the program never acts later than this process waits.
    const std::uint64_t deadline_ns =
        monotonic_now_ns() + static_cast<std::uint64_t>(kCallTimeoutMs) * 1000000ULL;
    call << static_cast<qulonglong>(deadline_ns);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs + kTimerSlackMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return {Outcome::delivered, {}};
    }
    const QString name = reply.errorName();
    const std::string detail = reply.errorMessage().toStdString();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return {Outcome::not_running, detail};
    }
    for (const RefusalName& refusal : kRefusals) {
        if (name == QString::fromLatin1(kErrorPrefix) + QString::fromLatin1(refusal.name)) {
            if (refusal.outcome == EdgeOutcome::stopped) {
                return {Outcome::paused, detail};
            }
            return {Outcome::refused, detail, refusal.outcome};
        }
    }
    return {Outcome::failed, name.toStdString() + ": " + detail};
}

std::unique_ptr<TriggerSource> create_command_service_source() {
    return std::make_unique<CommandServiceSource>();
}

}  // namespace mirelo::platform

#include "command_service_dbus.moc"
