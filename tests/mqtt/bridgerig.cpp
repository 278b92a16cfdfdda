#include "bridgerig.h"

#include "commandframe.h"
#include "hosttext.h"

#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <thread>

bool BrokerRig::start()
{
    if (!broker.start()) {
        qWarning("%s", qPrintable(broker.errorString()));
        return false;
    }
    client = std::make_unique<MqttTestClient>(broker.port());
    return client->connectToBroker() && client->subscribe("vantrel/#");
}

QByteArray topic(const QString &suffix)
{
    return "vantrel/" + suffix.toUtf8();
}

QList<QByteArray> hex(const QList<QByteArray> &datagrams)
{
    QList<QByteArray> digits;
    for (const QByteArray &datagram : datagrams)
        digits.append(datagram.toHex());
    return digits;
}

FakeBoard::Responder BoardBehaviour::responder()
{
    return [this](const QByteArray &request) -> std::vector<FakeBoard::Reply> {
        if (silent || !CommandFrame::isFrame(request))
            return {};
        if (quint8(request.at(1)) == lateCommand)
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs.load()));
        const QByteArray text = request.mid(CommandFrame::HeadSize);
        QByteArray reply;
        if (quint8(request.at(1)) == 11 && (text == "ON" || text == "OFF")) {
            led = text == "ON";
            reply = CommandFrame::build(11, text);
        } else {
            reply = CommandFrame::build(255, "ACK");
        }
        return { { reply, fromOtherPort.load() } };
    };
}

BridgeProcess::BridgeProcess(quint16 brokerPort, const QString &id, const QStringList &boards,
                             const QStringList &extra)
    : BoardProcess(QStringList { QStringLiteral("bridge"), QStringLiteral("--broker"),
                                 QStringLiteral("127.0.0.1:%1").arg(brokerPort), QStringLiteral("--bind"),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--poll"), QString::number(PollMs),
                                 QStringLiteral("--timeout"), QString::number(TimeoutMs), QStringLiteral("--id"),
                                 id }
                           + boards + extra,
                   QStringLiteral(VANTREL_CLI_PROGRAM)),
      id(id)
{
}

quint16 BridgeProcess::waitUntilOnline(const MqttTestClient &client, int timeoutMs)
{
    const quint16 port = waitForPort(timeoutMs);
    if (port == 0)
        return 0;
    const QByteArray status = "vantrel/bridge/" + id.toUtf8() + "/status";
    return client.waitFor(status, "online", timeoutMs) ? port : 0;
}

bool BridgeProcess::signal(int signalNumber)
{
    return processId() > 0 && ::kill(pid_t(processId()), signalNumber) == 0;
}

QString boardOption(const QString &name, quint32 ipv4, quint16 port)
{
    return QStringLiteral("--board=%1=%2:%3").arg(name, QString::fromLatin1(dottedDecimalText(ipv4))).arg(port);
}

bool isPoll(const QByteArray &datagram)
{
    return datagram == CommandFrame::build(200, "Hi Quirnel");
}

QList<QByteArray> withoutPolls(const QList<QByteArray> &datagrams)
{
    QList<QByteArray> rest;
    for (const QByteArray &datagram : datagrams) {
        if (!isPoll(datagram))
            rest.append(datagram);
    }
    return rest;
}
