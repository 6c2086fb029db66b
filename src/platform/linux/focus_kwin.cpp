#include "platform/linux/focus_kwin.h"

#include <algorithm>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace mirelo::platform::kwin {

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const char* const kPluginName = "mirelo-status-no-focus";

// A JavaScript string literal of `text`.
std::string js_string(const std::string& text) {
    std::string literal = "\"";
    for (const char c : text) {
        // A bare quote would end the literal early and a bare backslash would swallow the next
        // character, so both get a backslash in front: a"b becomes "a\"b".
        if (c == '"' || c == '\\') {
            literal += '\\';
        }
        // A raw line break is a syntax error inside a quoted JavaScript string.
        if (c == '\n' || c == '\r') {
            continue;
        }
        literal += c;
    }
    return literal + "\"";
}

}  // namespace

std::string focus_return_script(const std::vector<std::string>& titles) {
    std::string list;
    for (const std::string& title : titles) {
        list += (list.empty() ? "" : ", ") + js_string(title);
    }
    return "var mireloTitles = [" + list +
           "];\n"
           "var mireloLast = workspace.activeClient;\n"
           "workspace.clientActivated.connect(function (client) {\n"
           "    if (!client) { return; }\n"
           "    if (mireloTitles.indexOf(client.caption) >= 0) {\n"
           "        if (mireloLast && mireloLast !== client) { workspace.activeClient = "
           "mireloLast; }\n"
           "    } else {\n"
           "        mireloLast = client;\n"
           "    }\n"
           "});\n";
}

bool return_focus_from(const std::string& title) {
    // One script serves every such window: it is loaded again with the titles so far.
    static std::vector<std::string> titles;
    if (std::find(titles.begin(), titles.end(), title) == titles.end()) {
        titles.push_back(title);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kService).value()) {
        return false;
    }
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        return false;
    }
    const QString path = QDir(dir).filePath(QStringLiteral("mirelo-kwin-focus.js"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write(QByteArray::fromStdString(focus_return_script(titles)));
    file.close();

    const QString plugin = QString::fromLatin1(kPluginName);
    QDBusMessage unload = QDBusMessage::createMethodCall(kService, QStringLiteral("/Scripting"),
                                                         QStringLiteral("org.kde.kwin.Scripting"),
                                                         QStringLiteral("unloadScript"));
    unload << plugin;
    bus.call(unload, QDBus::Block, 2000);
    QDBusMessage load = QDBusMessage::createMethodCall(kService, QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"),
                                                       QStringLiteral("loadScript"));
    load << path << plugin;
    const QDBusMessage loaded = bus.call(load, QDBus::Block, 2000);
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty()) {
        return false;
    }
    const int id = loaded.arguments().constFirst().toInt();
    if (id < 0) {
        return false;
    }
    // start() runs the scripts loaded and not yet running (the script's own object is not
    // always on the bus to run it by).
    const QDBusMessage start = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
        QStringLiteral("start"));
    return bus.call(start, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace mirelo::platform::kwin
