#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QVariant>

#include "platform/secret_service.h"

namespace mirelo::platform {
namespace {

constexpr int SEARCH_TIMEOUT_MS = 5'000;

// The attributes QtKeychain files its entries under.
QDBusArgument entry_attributes(const std::string& service, const std::string& account) {
    QDBusArgument attributes;
    attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    const std::pair<const char*, const std::string*> pairs[] = {{"server", &service},
                                                                {"user", &account}};
    for (const auto& [name, value] : pairs) {
        attributes.beginMapEntry();
        attributes << QString::fromLatin1(name) << QString::fromStdString(*value);
        attributes.endMapEntry();
    }
    attributes.endMap();
    return attributes;
}

int count_paths(const QVariant& list) {
    const QDBusArgument paths = list.value<QDBusArgument>();
    int count = 0;
    paths.beginArray();
    while (!paths.atEnd()) {
        QDBusObjectPath path;
        paths >> path;
        ++count;
    }
    paths.endArray();
    return count;
}

}  // namespace

std::optional<bool> credential_entry_is_locked(const std::string& service,
                                               const std::string& account) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    // SearchItems answers with the unlocked and the locked matches and never prompts.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    call << QVariant::fromValue(entry_attributes(service, account));
    const QDBusMessage reply = bus.call(call, QDBus::Block, SEARCH_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return std::nullopt;
    }
    const int unlocked = count_paths(reply.arguments().at(0));
    const int locked = count_paths(reply.arguments().at(1));
    return unlocked == 0 && locked > 0;
}

}  // namespace mirelo::platform
