/*
 * Recognises a few fixed failure texts and the "Error code" form, and turns them into a hint, a
 * shortened text or both. One pattern splits an error answer into status and body for all the
 * functions; the status selects the hint, and the body is searched for a JSON message. A text that
 * fits no form gets no hint and keeps its own wording, so nothing the service said is lost.
 */
#include "ui/desktop/failure_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace mirelo::failure_text {
namespace {

// "Error code: <status> - <quote>", as the HTTP client words a service's error answer.
const QRegularExpression& service_error() {
    // The option lets the body span several lines, since "." would otherwise stop at a line feed.
    // The leading anchor is why callers trim the failure before matching.
    static const QRegularExpression pattern(QStringLiteral("^Error code: (\\d+) - (.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

bool service_is_busy(int status) {
    // 429: too many requests; 5xx: the service failed or is overloaded. Both pass with time.
    return status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

Advice advice_for(const QString& failure) {
    const QString text = failure.trimmed();
    // Compared whole, with case and full stop; a longer text that merely contains the phrase gets
    // no hint here.
    if (text == QLatin1String("Connection error.")) {
        return {QStringLiteral("ネットワークに接続できません"), false};
    }
    if (text == QLatin1String("Request timed out.")) {
        return {QStringLiteral("サービスから応答がありません"), false};
    }
    const QRegularExpressionMatch match = service_error().match(text);
    if (!match.hasMatch()) {
        return {};
    }
    // A number too large for an int converts to 0, which matches no case below and so gives no
    // hint.
    const int status = match.captured(1).toInt();
    // The one case that sets about_key.
    if (status == 401) {
        return {QStringLiteral("APIキーが無効です"), true};
    }
    if (service_is_busy(status)) {
        return {QStringLiteral("サービスが混雑しています"), false};
    }
    return {};
}

// The message a JSON error answer carries ({"error": {"message": ...}} or {"message": ...});
// empty when there is none.
QString answer_message(const QString& quote) {
    // A body that is not JSON, or is not an object, gives an empty object here. The lookups then
    // find nothing and the function returns an empty string.
    const QJsonObject body = QJsonDocument::fromJson(quote.toUtf8()).object();
    QJsonValue reason = body.value(QStringLiteral("error"));
    // The top-level "message" is read when "error" is missing or not an object, for example a
    // plain string. An "error" object without a message does not fall back to it.
    reason = reason.isObject() ? reason.toObject().value(QStringLiteral("message"))
                               : body.value(QStringLiteral("message"));
    return reason.isString() ? reason.toString().trimmed() : QString();
}

QString readable(const QString& failure) {
    const QRegularExpressionMatch match = service_error().match(failure.trimmed());
    if (!match.hasMatch()) {
        return failure;
    }
    // Without a message the failure is returned untouched, untrimmed too. With one, a 503 whose
    // JSON message is "busy" reads "Error code: 503 - busy".
    const QString message = answer_message(match.captured(2));
    if (message.isEmpty()) {
        return failure;
    }
    return QStringLiteral("Error code: ") + match.captured(1) + QStringLiteral(" - ") + message;
}

QString service_text(const QString& failure) {
    const QRegularExpressionMatch match = service_error().match(failure.trimmed());
    if (!match.hasMatch()) {
        return failure.trimmed();
    }
    QString message = answer_message(match.captured(2));
    if (message.isEmpty()) {
        // A body that carries no JSON message is shown itself: "Error code: 502 - Bad Gateway"
        // becomes "Bad Gateway (502)".
        message = match.captured(2).trimmed();
    }
    const QString status = QLatin1Char('(') + match.captured(1) + QLatin1Char(')');
    return message.isEmpty() ? status : message + QLatin1Char(' ') + status;
}

QString with_advice(const QString& failure) {
    const Advice advice = advice_for(failure);
    if (advice.text.isEmpty()) {
        return readable(failure);
    }
    return advice.text + QLatin1Char('\n') + readable(failure);
}

}  // namespace mirelo::failure_text
