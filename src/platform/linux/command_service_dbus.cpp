// The command service over QtDBus. The bus name and the object stay registered for the life of
// the process once taken, so a paused hotkey answers "paused" instead of looking like no running
// instance; only the sink comes and goes with start() and stop(). Everything runs on the GUI
// thread, where the hotkey controller starts its listener.
//
// A caller waits 5 s for the answer and then gives up, but D-Bus cannot take a sent call back:
// a program that was stopped (kill -STOP, a debugger, a swapped-out machine) finds the call in
// its socket when it resumes. So the caller sends the moment it gives up, and the program refuses
// a call whose moment has passed. The moment is read on CLOCK_MONOTONIC, which is one clock for
// every process of the machine and the one the caller's own timeout runs on, so no clock of the
// wall, no time zone and no setting of the clock can move it; and unlike a cancel message it needs
// nothing from a caller that may already have exited. The check comes before the edge is posted
// and the answer follows at once, so only a stop within those few instructions still lets a
// command act that its caller reports as failed.
#include <time.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/remote_command.h"

namespace mirelo::platform {

namespace {

constexpr int kCallTimeoutMs = 5000;
const char* const kPausedError = "com.mirelo.app.Error.Paused";
const char* const kExpiredError = "com.mirelo.app.Error.Expired";

std::uint64_t monotonic_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

class CommandObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mirelo.app.PushToTalk")

  public:
    void set_sink(TriggerSource::Sink sink) {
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
        if (monotonic_now_ns() >= deadline_ns) {
            message.setDelayedReply(true);
            QDBusConnection::sessionBus().send(message.createErrorReply(
                QString::fromLatin1(kExpiredError),
                QStringLiteral("the command came after its caller stopped waiting; ignored")));
            return;
        }
        TriggerSource::Sink sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (!sink) {
            message.setDelayedReply(true);
            QDBusConnection::sessionBus().send(message.createErrorReply(
                QString::fromLatin1(kPausedError),
                QStringLiteral("the hotkey is stopped until Mirelo restarts")));
            return;
        }
        sink(edge);
    }

    std::mutex mutex_;
    TriggerSource::Sink sink_;
};

// The one registration of the process; created on first use and never released.
CommandObject* g_object = nullptr;
QString g_registration_error;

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
    bool start(Sink sink) override {
        if (!ensure_registered()) {
            error_ = g_registration_error.toStdString();
            return false;
        }
        g_object->set_sink(std::move(sink));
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
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return {Outcome::delivered, {}};
    }
    const QString name = reply.errorName();
    const std::string detail = reply.errorMessage().toStdString();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return {Outcome::not_running, detail};
    }
    if (name == QLatin1String(kPausedError)) {
        return {Outcome::paused, detail};
    }
    return {Outcome::failed, name.toStdString() + ": " + detail};
}

std::unique_ptr<TriggerSource> create_command_service_source() {
    return std::make_unique<CommandServiceSource>();
}

}  // namespace mirelo::platform

#include "command_service_dbus.moc"
