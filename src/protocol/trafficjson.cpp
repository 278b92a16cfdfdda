#include "trafficjson.h"

#include "bytetext.h"
#include "commandframe.h"

#include <QJsonValue>

namespace {

QJsonValue orNull(bool present, const QJsonValue &value)
{
    return present ? value : QJsonValue(QJsonValue::Null);
}

QString bytes(const QByteArray &data)
{
    return QString::fromLatin1(ByteText::escaped(data));
}

} // namespace

namespace TrafficJson {

QJsonObject exchange(const Exchange &exchange)
{
    static const char *const outcomes[] = { "reply", "no-reply", "not-a-frame", "failed", "stopped" };
    const bool received = exchange.outcome == Outcome::Reply || exchange.outcome == Outcome::NotAFrame;
    const bool isReply = exchange.outcome == Outcome::Reply;
    TUDP_Data frame;
    std::optional<bool> led;
    if (isReply) {
        frame.RawText = exchange.reply;
        CommandFrame::unpackReply(frame);
        led = AnswerRules::ledInReply(frame.Cmd, frame.OptParam);
    }
    QJsonObject object;
    object.insert(QStringLiteral("outcome"), QLatin1String(outcomes[int(exchange.outcome)]));
    object.insert(QStringLiteral("command"), exchange.command);
    object.insert(QStringLiteral("text"), bytes(exchange.text));
    object.insert(QStringLiteral("peer"), exchange.peer);
    object.insert(QStringLiteral("local_port"), exchange.localPort);
    object.insert(QStringLiteral("rtt_ms"), orNull(received, exchange.rttMs));
    object.insert(QStringLiteral("reply_from"), orNull(received, QString::fromLatin1(exchange.replyFrom)));
    object.insert(QStringLiteral("reply_command"), orNull(isReply, frame.Cmd));
    object.insert(QStringLiteral("reply_text"), orNull(received, bytes(isReply ? frame.OptParam : exchange.reply)));
    object.insert(QStringLiteral("led"), orNull(led.has_value(), QLatin1String(led.value_or(false) ? "ON" : "OFF")));
    object.insert(QStringLiteral("error"), orNull(!exchange.error.isEmpty(), exchange.error));
    return object;
}

QJsonObject answered(const QString &peer, quint16 localPort, const QByteArray &data,
                     const TUDP_Data *command, const AnswerRules::Answer *reply, bool sent, bool ledOn)
{
    const QJsonValue null(QJsonValue::Null);
    QJsonObject object;
    object.insert(QStringLiteral("peer"), peer);
    object.insert(QStringLiteral("local_port"), localPort);
    object.insert(QStringLiteral("frame"), command != nullptr);
    object.insert(QStringLiteral("command"), command ? QJsonValue(command->Cmd) : null);
    object.insert(QStringLiteral("text"), bytes(command ? command->OptParam : data));
    object.insert(QStringLiteral("reply_command"), reply ? QJsonValue(reply->cmd) : null);
    object.insert(QStringLiteral("reply_text"), reply ? QJsonValue(bytes(reply->text)) : null);
    object.insert(QStringLiteral("sent"), sent);
    object.insert(QStringLiteral("led"), QLatin1String(ledOn ? "ON" : "OFF"));
    return object;
}

QJsonObject boardFound(const QString &address, quint16 port, const QByteArray &reply, double rttMs)
{
    TUDP_Data frame;
    frame.RawText = reply;
    CommandFrame::unpackReply(frame);
    const std::optional<bool> led = AnswerRules::ledInReply(frame.Cmd, frame.OptParam);
    QJsonObject object;
    object.insert(QStringLiteral("address"), address);
    object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("reply_command"), frame.Cmd);
    object.insert(QStringLiteral("reply_text"), bytes(frame.OptParam));
    object.insert(QStringLiteral("rtt_ms"), rttMs);
    object.insert(QStringLiteral("led"), orNull(led.has_value(), QLatin1String(led.value_or(false) ? "ON" : "OFF")));
    return object;
}

} // namespace TrafficJson
