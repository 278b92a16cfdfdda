#include "bridgepayloads.h"

#include "bytetext.h"
#include "commandframe.h"
#include "datagramsocket.h"
#include "integertext.h"
#include "latin1text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace {

QString tooLong(qsizetype size, qsizetype limit)
{
    return QStringLiteral("a payload of %1 bytes is longer than the %2 allowed").arg(size).arg(limit);
}

} // namespace

namespace BridgePayloads {

std::optional<LedRequest> parseLedSet(const QByteArray &payload, QString *error)
{
    if (payload.size() > MaxLedSetBytes) {
        *error = tooLong(payload.size(), MaxLedSetBytes);
        return std::nullopt;
    }
    const QByteArray word = payload.trimmed().toUpper();
    if (word == "ON")
        return LedRequest::On;
    if (word == "OFF")
        return LedRequest::Off;
    if (word == "TOGGLE")
        return LedRequest::Toggle;
    *error = QStringLiteral("\"%1\" is not ON, OFF or TOGGLE").arg(QString::fromLatin1(ByteText::escaped(payload)));
    return std::nullopt;
}

std::optional<Command> parseCommand(const QByteArray &payload, QString *error)
{
    if (payload.size() > MaxCommandBytes) {
        *error = tooLong(payload.size(), MaxCommandBytes);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("the payload is no JSON object like {\"command\": 5, \"text\": \"...\"}");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("command") && it.key() != QLatin1String("text")) {
            *error = QStringLiteral("unknown key \"%1\": a command has \"command\" and \"text\"").arg(it.key());
            return std::nullopt;
        }
    }

    Command command;
    const QJsonValue cmd = object.value(QStringLiteral("command"));
    if (cmd.isDouble()) {
        const double number = cmd.toDouble();
        if (std::floor(number) != number || number < std::numeric_limits<qint32>::min()
            || number > std::numeric_limits<qint32>::max()) {
            *error = QStringLiteral("\"command\" is no whole 32-bit number");
            return std::nullopt;
        }
        command.cmd = qint32(number);
    } else if (cmd.isString()) {
        const auto number = parseInteger(cmd.toString());
        if (!number) {
            *error = QStringLiteral("\"command\" \"%1\" is no command number (decimal, or hex after $, x or 0x)")
                             .arg(cmd.toString());
            return std::nullopt;
        }
        command.cmd = *number;
    } else {
        *error = QStringLiteral("\"command\" is missing or neither a number nor a string");
        return std::nullopt;
    }

    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!text.isUndefined()) {
        if (!text.isString()) {
            *error = QStringLiteral("\"text\" is no string");
            return std::nullopt;
        }
        const Latin1Text latin1 = toLatin1Text(text.toString());
        if (!latin1.exact) {
            *error = QStringLiteral("\"text\" holds a character with no one-byte form; write its bytes as \\xNN");
            return std::nullopt;
        }
        const auto bytes = ByteText::unescaped(latin1.bytes);
        if (!bytes) {
            *error = QStringLiteral("\"text\" holds a backslash that is neither \\\\ nor \\xNN");
            return std::nullopt;
        }
        if (bytes->size() > DatagramSocket::MaxDatagramSize - CommandFrame::HeadSize) {
            *error = QStringLiteral("\"text\" of %1 bytes does not fit one datagram of %2")
                             .arg(bytes->size()).arg(DatagramSocket::MaxDatagramSize);
            return std::nullopt;
        }
        command.text = *bytes;
    }
    return command;
}

} // namespace BridgePayloads
