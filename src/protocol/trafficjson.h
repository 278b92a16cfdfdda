#pragma once

#include "answerrules.h"
#include "tudp_data.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The JSON objects of vantrel-cli's --json lines, built in one place for
// every program that reports exchanges that way (vantrel-cli send, discover
// and listen, the MQTT bridge's reply and event topics). The same keys every
// time, null where one does not apply; bytes as ByteText::escaped text.
namespace TrafficJson {

// Stopped: a stop signal came while the reply was still awaited.
enum class Outcome { Reply, NoReply, NotAFrame, Failed, Stopped };

// One command sent and what came back.
struct Exchange
{
    Outcome outcome = Outcome::NoReply;
    qint32 command = 0;
    QByteArray text;
    QString peer; // the destination, "ADDRESS:PORT"
    quint16 localPort = 0;
    double rttMs = -1;
    QByteArray replyFrom; // "ADDRESS:PORT" of the reply
    QByteArray reply;     // the reply datagram as received
    QString error;
};

QJsonObject exchange(const Exchange &exchange);

// One datagram taken on the answering port; command and reply are null for
// one that is no frame. ledOn is the state after it.
QJsonObject answered(const QString &peer, quint16 localPort, const QByteArray &data,
                     const TUDP_Data *command, const AnswerRules::Answer *reply, bool sent,
                     bool ledOn);

// One board that answered discover: its reply unpacked, led null where the
// reply does not tell it.
QJsonObject boardFound(const QString &address, quint16 port, const QByteArray &reply, double rttMs);

} // namespace TrafficJson
