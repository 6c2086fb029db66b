/*
 * Gets a global push-to-talk shortcut from the desktop portal over D-Bus and turns its Activated
 * and Deactivated signals into down and up edges for a sink. One client serves the process and
 * walks through asynchronous requests: create a session, bind the shortcut, and list it when the
 * bind answer names no key. Each request is sent by a blocking call, but its outcome arrives later
 * as a Response signal, which starts the next step. GlobalShortcutsSource only attaches its sink
 * to that client and detaches it, so the session survives a stop, and a portal that restarts is
 * bound again.
 */
#include "platform/linux/keyboard_hook_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace mirelo::platform::portal {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// Used for every blocking call here, not only for the version query.
constexpr int kVersionTimeoutMs = 5000;

// One entry of the portal's shortcut list, on the bus a structure of a string and a
// string-to-variant map.
struct Shortcut {
    QString id;
    QVariantMap properties;
};
using Shortcuts = QList<Shortcut>;

}  // namespace

}  // namespace mirelo::platform::portal

// These specialize a Qt template and must stand at global scope, which is why the namespace closes
// before them and opens again after.
Q_DECLARE_METATYPE(mirelo::platform::portal::Shortcut)
Q_DECLARE_METATYPE(mirelo::platform::portal::Shortcuts)

namespace mirelo::platform::portal {

namespace {

// The order of the fields is the wire format: id first, then properties, the same as in the
// reading operator.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Has to run before a Shortcuts value is put into a message, as Qt cannot marshal an unregistered
// type.
void register_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<Shortcuts>();
    });
}

// The description of our shortcut among the ones an answer lists; empty when absent.
QString trigger_in(const QVariant& value) {
    Shortcuts shortcuts;
    // A structured value out of a received message is still in its wire form and is unpacked by
    // the operator above; a value already converted is taken as it is.
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> shortcuts;
    } else if (value.canConvert<Shortcuts>()) {
        shortcuts = value.value<Shortcuts>();
    }
    for (const Shortcut& shortcut : shortcuts) {
        if (shortcut.id == QLatin1String(SHORTCUT_ID)) {
            return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    return {};
}

}  // namespace

// Turns a key name of the form "Key.xxx" into the trigger to suggest. "Key.f9" gives "F9" and
// "Key.print_screen" gives "Print", while "Key.f21", "Key.space" and a name without the prefix
// fall back to DEFAULT_TRIGGER.
std::string preferred_trigger_for(const std::string& key_str) {
    static const std::set<std::string> alone_ok = {"pause", "scroll_lock", "insert", "print_screen",
                                                   "menu"};
    static const std::map<std::string, std::string> names = {{"pause", "Pause"},
                                                             {"scroll_lock", "Scroll_Lock"},
                                                             {"insert", "Insert"},
                                                             {"print_screen", "Print"},
                                                             {"menu", "Menu"}};
    const std::string prefix = "Key.";
    if (key_str.rfind(prefix, 0) != 0) {
        return DEFAULT_TRIGGER;
    }
    const std::string name = key_str.substr(prefix.size());
    if (name.size() >= 2 && name[0] == 'f' &&
        name.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int number = std::stoi(name.substr(1));
        if (number >= 1 && number <= 20) {
            return "F" + std::to_string(number);
        }
    }
    // at() throws for an unknown name, so whatever is added to alone_ok needs an entry in `names`
    // too.
    if (alone_ok.count(name) != 0) {
        return names.at(name);
    }
    return DEFAULT_TRIGGER;
}

// Holds the session and the state of the request under way. mutex_ guards hooks_, sink_ and
// bound_, and state_ is atomic, so these can be read from another thread; the remaining members
// are used without a lock and belong to the thread that calls begin() and receives the signals.
class GlobalShortcutsSource::Client : public QObject {
    Q_OBJECT

  public:
    Client() : bus_(QDBusConnection::sessionBus()) {}

    // True means the portal was found and the first request was attempted; whether a key is bound
    // shows later in state(). A failure before started_ is set leaves nothing connected, so
    // begin() can be tried again.
    bool begin(Sink sink, Hooks hooks, std::string& error) {
        {
            std::lock_guard lock(mutex_);
            hooks_ = std::move(hooks);
        }
        // Signals and session exist already, so only the receiver changes. Connecting again would
        // deliver each edge twice.
        if (started_) {
            std::lock_guard lock(mutex_);
            sink_ = std::move(sink);
            return true;
        }
        register_types();
        if (!bus_.isConnected()) {
            error = "no session bus";
            return false;
        }
        // Asking for the version is a probe: the number is not used, but an error reply shows that
        // the portal lacks this interface.
        const QDBusMessage reply =
            bus_.call(QDBusMessage::createMethodCall(
                          kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                          QStringLiteral("Get"))
                          << kInterface << QStringLiteral("version"),
                      QDBus::Block, kVersionTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error =
                "the portal offers no GlobalShortcuts (" + reply.errorMessage().toStdString() + ")";
            return false;
        }
        {
            // Set before the signals are connected, so the first edge finds its receiver.
            std::lock_guard lock(mutex_);
            sink_ = std::move(sink);
        }
        for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"}) {
            bus_.connect(kService, kPath, kInterface, QString::fromLatin1(signal), this,
                         SLOT(on_signal(QDBusMessage)));
        }
        watcher_ =
            new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                         [this](const QString&, const QString&, const QString& owner) {
                             on_owner_changed(owner);
                         });
        started_ = true;
        create_session();
        return true;
    }

    // The session stays open: the portal frontend never lets a connection use a session token
    // twice, even after a close, so a listener started again in this process reuses it.
    void end() {
        {
            std::lock_guard lock(mutex_);
            // Edges that arrive from here on are dropped, while changes to the binding are still
            // followed.
            sink_ = {};
        }
    }

    BindState state() const { return state_; }
    std::string bound_trigger() const {
        std::lock_guard lock(mutex_);
        return bound_;
    }

  private Q_SLOTS:
    void on_signal(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        if (args.isEmpty() || args[0].value<QDBusObjectPath>().path() != session_) {
            return;  // another session's (or a stale one's) shortcut
        }
        const QString member = message.member();
        if (member == QLatin1String("ShortcutsChanged")) {
            if (args.size() > 1) {
                set_bound(trigger_in(args[1]), "changed by the desktop");
            }
            return;
        }
        if (args.size() < 2 || args[1].toString() != QLatin1String(SHORTCUT_ID)) {
            return;
        }
        // Copied under the lock and called outside it: the mutex is not recursive, so a sink that
        // calls end() or bound_trigger() would otherwise deadlock.
        Sink sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (sink) {
            sink(member == QLatin1String("Activated") ? TriggerEdge::down : TriggerEdge::up);
        }
    }

    void on_response(const QDBusMessage& message) {
        const QString path = message.path();
        const QList<QVariant> args = message.arguments();
        // A request answers once, and each has its own path, so this subscription has done its
        // work.
        bus_.disconnect(QString(), path, kRequest, QStringLiteral("Response"), this,
                        SLOT(on_response(QDBusMessage)));
        if (path != pending_) {
            return;  // the answer to a request made before the portal came back
        }
        pending_.clear();
        // 0 is success and 1 a refusal by the user; other codes count as failure, and an answer
        // without arguments is treated as 2.
        const uint code = args.isEmpty() ? 2 : args[0].toUInt();
        const QVariantMap results =
            args.size() > 1 ? qdbus_cast<QVariantMap>(args[1]) : QVariantMap();
        if (code != 0) {
            state_ = code == 1 ? BindState::refused : BindState::failed;
            note(code == 1 ? "GlobalShortcuts portal: the shortcut was refused"
                           : "GlobalShortcuts portal: the request failed (response " +
                                 std::to_string(code) + ")");
            return;
        }
        if (step_ == Step::create) {
            session_ = results.value(QStringLiteral("session_handle")).toString();
            // The handle is expected as a string; a portal that sends an object path gives an
            // empty toString(), and the path is then read by its own type.
            if (session_.isEmpty()) {
                session_ =
                    results.value(QStringLiteral("session_handle")).value<QDBusObjectPath>().path();
            }
            bind_shortcuts();
            return;
        }
        const QString trigger = trigger_in(results.value(QStringLiteral("shortcuts")));
        // Only the bind step asks for the list. An empty answer to the list itself is accepted as
        // bound without a known key, which keeps this from looping.
        if (trigger.isEmpty() && step_ == Step::bind) {
            // Some desktops bind the shortcuts of CreateSession and answer BindShortcuts without
            // naming the key: ask for the list.
            list_shortcuts();
            return;
        }
        state_ = BindState::bound;
        set_bound(trigger, "bound");
    }

  private:
    enum class Step { create, bind, list };

    void note(const std::string& line) {
        // The hook is copied out and called without the lock, as with the sink.
        std::function<void(const std::string&)> write;
        {
            std::lock_guard lock(mutex_);
            write = hooks_.note;
        }
        if (write) {
            write(line);
        }
    }

    void set_bound(const QString& trigger, const char* how) {
        {
            std::lock_guard lock(mutex_);
            bound_ = trigger.toStdString();
        }
        note("GlobalShortcuts portal: shortcut " + std::string(how) + ": " +
             (trigger.isEmpty() ? std::string("(no key)") : trigger.toStdString()));
    }

    Shortcuts shortcuts() const {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"),
                          QStringLiteral("Mirelo 音声入力 (押している間録音)"));
        // Asked anew for each request, and outside the lock, so a changed key setting is picked up
        // at the next session.
        std::function<std::string()> preferred;
        {
            std::lock_guard lock(mutex_);
            preferred = hooks_.preferred_trigger;
        }
        properties.insert(
            QStringLiteral("preferred_trigger"),
            QString::fromStdString(preferred ? preferred() : std::string(DEFAULT_TRIGGER)));
        return {Shortcut{QString::fromLatin1(SHORTCUT_ID), properties}};
    }

    // Subscribes to the Response of the request `token` names before the call, so the answer
    // cannot come first.
    QString expect_response(const QString& token) {
        // The portal builds the request path from the caller's bus name without its colon and with
        // underscores for dots: ":1.42" and token "mirelo_bind_2" end in
        // "request/1_42/mirelo_bind_2".
        QString sender = bus_.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        bus_.connect(QString(), path, kRequest, QStringLiteral("Response"), this,
                     SLOT(on_response(QDBusMessage)));
        // Just the latest request is awaited; on_response ignores an answer from another path.
        pending_ = path;
        return path;
    }

    // The counter never restarts, so the tokens of a normal start are mirelo_create_1 and
    // mirelo_bind_2, and a rebind goes on from there. A late answer therefore cannot match a newer
    // request.
    QString next_token(const char* what) {
        return QStringLiteral("mirelo_%1_%2").arg(QString::fromLatin1(what)).arg(++counter_);
    }

    // A good reply only says that the portal took the request, so the state stays as it is until
    // the Response. An error means no Response is to be waited for, hence the cleared pending_.
    void call(const QDBusMessage& message) {
        QDBusMessage reply = bus_.call(message, QDBus::Block, kVersionTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state_ = BindState::failed;
            pending_.clear();
            note("GlobalShortcuts portal: " + message.member().toStdString() +
                 " failed: " + reply.errorMessage().toStdString());
        }
    }

    void create_session() {
        state_ = BindState::binding;
        // With the old handle gone, signals of a former session no longer match in on_signal.
        session_.clear();
        step_ = Step::create;
        const QString token = next_token("create");
        expect_response(token);
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("session_handle_token"), QString::fromLatin1(SESSION_TOKEN));
        // Given here as well as in BindShortcuts, for the desktops that bind at creation.
        options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts()));
        call(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                            QStringLiteral("CreateSession"))
             << options);
    }

    // Needs the session handle from the CreateSession answer, so it runs from on_response only.
    void bind_shortcuts() {
        step_ = Step::bind;
        const QString token = next_token("bind");
        expect_response(token);
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        call(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                            QStringLiteral("BindShortcuts"))
             << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts())
             << QString() << options);
    }

    void list_shortcuts() {
        step_ = Step::list;
        const QString token = next_token("list");
        expect_response(token);
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        call(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                            QStringLiteral("ListShortcuts"))
             << QVariant::fromValue(QDBusObjectPath(session_)) << options);
    }

    void on_owner_changed(const QString& owner) {
        // An empty new owner means the service left the bus. The session died with it, so its
        // handle and the awaited answer are dropped; the sink stays for when the portal returns.
        if (owner.isEmpty()) {
            state_ = BindState::portal_gone;
            session_.clear();
            pending_.clear();
            {
                std::lock_guard lock(mutex_);
                bound_.clear();
            }
            note("GlobalShortcuts portal: the portal left the session bus");
            return;
        }
        note("GlobalShortcuts portal: the portal is back; binding again");
        create_session();
    }

    Hooks hooks_;
    bool started_ = false;
    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    mutable std::mutex mutex_;
    Sink sink_;
    std::string bound_;
    // Starts as binding and is changed by the request steps and by on_owner_changed.
    std::atomic<BindState> state_{BindState::binding};
    Step step_ = Step::create;
    QString session_;
    // The object path of the request whose Response is awaited; empty when there is none.
    QString pending_;
    int counter_ = 0;
};

namespace {

// The one portal client of the process (its session outlives a stopped listener); made on the
// GUI thread at the first start and kept until the process ends.
GlobalShortcutsSource::Client* shared_client() {
    static auto* client = new GlobalShortcutsSource::Client;
    return client;
}

}  // namespace

GlobalShortcutsSource::GlobalShortcutsSource(Hooks hooks) : hooks_(std::move(hooks)) {}

GlobalShortcutsSource::~GlobalShortcutsSource() {
    stop();
}

// Detaches first, so client_ is null whenever begin() fails and error_ then holds the reason. The
// shared client has one sink, which a new start replaces.
bool GlobalShortcutsSource::start(Sink sink) {
    stop();
    Client* client = shared_client();
    if (!client->begin(std::move(sink), hooks_, error_)) {
        return false;
    }
    client_ = client;
    return true;
}

void GlobalShortcutsSource::stop() {
    if (client_ != nullptr) {
        client_->end();
        client_ = nullptr;
    }
}

// A bind still under way and an absent portal both count as alive, since the client goes on by
// itself from either; refused and failed do not.
bool GlobalShortcutsSource::is_alive() const {
    return client_ != nullptr && client_->state() != BindState::refused &&
           client_->state() != BindState::failed;
}

std::string GlobalShortcutsSource::last_error() const {
    // A refusal comes after start() has returned true, so it is read from the state and not from
    // error_.
    if (client_ && client_->state() == BindState::refused) {
        return "the shortcut was refused";
    }
    return error_;
}

BindState GlobalShortcutsSource::state() const {
    // Without an attached client, before a start or after a stop, the answer is failed.
    return client_ ? client_->state() : BindState::failed;
}

std::string GlobalShortcutsSource::bound_trigger() const {
    return client_ ? client_->bound_trigger() : std::string();
}

}  // namespace mirelo::platform::portal

#include "keyboard_hook_portal.moc"
