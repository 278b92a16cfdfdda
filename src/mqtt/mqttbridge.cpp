// The bridge's running and its side towards the boards: the exchanges and
// what comes of them, the boards' own commands, the polls. The broker's
// side is in mqttbridgebroker.cpp.
#include "mqttbridge.h"

#include "answerrules.h"
#include "bindfailure.h"
#include "bridgetopics.h"
#include "bytetext.h"
#include "hosttext.h"
#include "mqttclient.h"
#include "udp_routines.h"
#include "trafficjson.h"

#include <QJsonDocument>

using BridgeTopics::Leaf;
using Request = BoardExchanges::Request;
using Purpose = BoardExchanges::Purpose;

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString address(quint32 ipv4, quint16 port)
{
    return QString::fromLatin1(dottedDecimalText(ipv4)) + QLatin1Char(':') + QString::number(port);
}

} // namespace

MqttBridge::MqttBridge(const Settings &settings, MqttClient &mqtt, QObject *parent)
    : QObject(parent),
      settings(settings),
      mqtt(mqtt),
      exchanges([this](int board, Request &request) { prepare(board, request); },
                [this](int board, const Request &request, const BoardExchanges::Result &result) {
                    finish(board, request, result);
                }),
      answering([this](const QByteArray &data, quint32 ipv4, quint16 port) { boardCommand(data, ipv4, port); }),
      polls([this](int board) { poll(board); }),
      statusTopic(BridgeTopics::statusTopic(settings.base, settings.id))
{
    exchanges.setTimeout(settings.timeoutMs);
    connect(&mqtt, &MqttClient::connected, this, &MqttBridge::connected);
    connect(&mqtt, &MqttClient::messageReceived, this, &MqttBridge::messageReceived);
    connect(&mqtt, &MqttClient::finished, this, &MqttBridge::finished);
    connect(&exchanges, &BoardExchanges::strayDatagram, this, [this](quint32 ipv4, quint16 port, int board) {
        emit note(board < 0 ? QStringLiteral("ignored a datagram from %1, which is no board's address and port")
                                      .arg(address(ipv4, port))
                            : QStringLiteral("ignored a late datagram from %1").arg(boardText(board)));
    });
    connect(&answering, &DatagramSocket::tooLong, this, [this](quint32 ipv4, quint16 port) {
        emit note(QStringLiteral("a datagram longer than %1 bytes from %2 was dropped")
                          .arg(DatagramSocket::MaxDatagramSize).arg(address(ipv4, port)));
    });
    connect(&discovery, &DiscoveryRounds::found, this, &MqttBridge::discovered);
    connect(&discovery, &DiscoveryRounds::note, this, &MqttBridge::note);
    connect(&discovery, &DiscoveryRounds::roundEnded, this, [this] {
        if (foundThisRound > 0)
            emit note(QStringLiteral("discovery: %1 new boards, %2 in all").arg(foundThisRound).arg(boards.size()));
        foundThisRound = 0;
    });
}

bool MqttBridge::start(QString *error)
{
    if (!answering.open(settings.answerPort, settings.bindIpv4)) {
        *error = QStringLiteral("%1 %2").arg(QString::fromLatin1(BindFailedText),
                                             bindFailureText(bindFailure(settings.answerPort, answering.bindError(),
                                                                         answering.errorString())));
        return false;
    }
    if (!exchanges.open(settings.bindIpv4, error)) {
        answering.close();
        return false;
    }
    emit note(QStringLiteral("listening on %1:%2")
                      .arg(QString::fromLatin1(dottedDecimalText(settings.bindIpv4)))
                      .arg(answering.port()));
    polls.start(settings.pollMs, int(boards.size()));
    return true;
}

bool MqttBridge::addBoard(const QString &name, quint32 ipv4, quint16 port, QString *error)
{
    if (boardsByName.contains(name)) {
        *error = QStringLiteral("the board name \"%1\" is given twice").arg(name);
        return false;
    }
    if (exchanges.boardAt(ipv4, port) >= 0) {
        *error = QStringLiteral("%1 is given twice, as %2 and %3")
                         .arg(address(ipv4, port), boards[size_t(exchanges.boardAt(ipv4, port))].name, name);
        return false;
    }
    const int index = exchanges.addBoard(ipv4, port);
    Board board;
    board.name = name;
    boards.push_back(std::move(board));
    boardsByName.insert(name, index);
    const auto known = boardsByAddress.find(ipv4);
    if (known == boardsByAddress.end())
        boardsByAddress.insert(ipv4, index);
    else
        *known = -1;
    if (mqtt.isConnected())
        publishBoard(index);
    polls.setBoardCount(int(boards.size()));
    return true;
}

void MqttBridge::discover(const DiscoveryRounds::Settings &settings)
{
    discovery.start(settings, CommandFrame::build(StartingCommand::Cmd, StartingCommand::Text));
}

void MqttBridge::discovered(quint32 ipv4, quint16 port)
{
    if (stopping || exchanges.boardAt(ipv4, port) >= 0)
        return;
    QString error;
    if (!addBoard(BridgeTopics::nameForAddress(ipv4, port), ipv4, port, &error)) {
        emit note(QStringLiteral("discovery: %1").arg(error));
        return;
    }
    ++foundThisRound;
}

void MqttBridge::stop()
{
    if (stopping)
        return;
    stopping = true;
    discovery.stop();
    polls.stop();
    exchanges.close();
    answering.close();
    mqtt.finish(statusTopic, BridgeTopics::OfflinePayload, FinishTimeoutMs);
}

// --- the boards' side ---

void MqttBridge::prepare(int board, Request &request)
{
    // A toggle asks for the opposite of the state its turn finds, after
    // the replies to the commands before it; an unknown state is off, as
    // the window starts.
    if (request.purpose == Purpose::Toggle)
        request.text = boards[size_t(board)].led.value_or(false) ? ReplyText::Off : ReplyText::On;
}

void MqttBridge::finish(int index, const Request &request, const BoardExchanges::Result &result)
{
    using TrafficJson::Outcome;
    Board &board = boards[size_t(index)];
    if (result.outcome == Outcome::Reply || result.outcome == Outcome::NotAFrame)
        seen(index);
    else
        missed(index);

    const bool ledCommand = request.purpose == Purpose::Led || request.purpose == Purpose::Toggle;
    if (result.outcome == Outcome::Reply) {
        TUDP_Data frame;
        frame.RawText = result.reply;
        CommandFrame::unpackReply(frame);
        const std::optional<bool> led = AnswerRules::ledInReply(frame.Cmd, frame.OptParam);
        if (led) {
            const bool changed = board.led != led;
            board.led = led;
            // Every answer to an LED command is published, so a switch
            // that asked sees the outcome even when nothing changed.
            if (changed || ledCommand)
                publishLed(index);
        } else if (ledCommand) {
            emit note(QStringLiteral("%1 answered LED %2 with %3 \"%4\"; its state is left as it was")
                              .arg(boardText(index), QString::fromLatin1(request.text))
                              .arg(frame.Cmd)
                              .arg(QString::fromLatin1(ByteText::escaped(frame.OptParam))));
        }
    } else if (ledCommand) {
        emit note(QStringLiteral("%1: LED %2 %3")
                          .arg(boardText(index), QString::fromLatin1(request.text),
                               result.outcome == Outcome::NotAFrame
                                       ? QStringLiteral("was answered with no command frame")
                                       : result.outcome == Outcome::NoReply
                                       ? QStringLiteral("had no reply within %1 ms").arg(exchanges.timeout())
                                       : result.error));
    }

    if (request.purpose == Purpose::Command) {
        TrafficJson::Exchange exchange;
        exchange.outcome = result.outcome;
        exchange.command = request.cmd;
        exchange.text = request.text;
        exchange.peer = peerText(index);
        exchange.localPort = exchanges.localPort();
        exchange.rttMs = result.rttMs;
        if (result.outcome == Outcome::Reply || result.outcome == Outcome::NotAFrame)
            exchange.replyFrom = peerText(index).toLatin1();
        exchange.reply = result.reply;
        exchange.error = result.outcome == Outcome::NoReply
                ? QStringLiteral("No Response after %1ms!").arg(exchanges.timeout())
                : result.error;
        publish(BridgeTopics::boardTopic(settings.base, board.name, Leaf::Reply),
                json(TrafficJson::exchange(exchange)), false);
    }
}

int MqttBridge::senderBoard(quint32 ipv4, quint16 port) const
{
    const int exact = exchanges.boardAt(ipv4, port);
    return exact >= 0 ? exact : boardsByAddress.value(ipv4, -1);
}

void MqttBridge::boardCommand(const QByteArray &data, quint32 ipv4, quint16 port)
{
    const int index = senderBoard(ipv4, port);
    const QString peer = address(ipv4, port);
    const QByteArray eventTopic = index >= 0 ? BridgeTopics::boardTopic(settings.base, boards[size_t(index)].name,
                                                                        Leaf::Event)
                                             : BridgeTopics::unknownEventTopic(settings.base);
    if (index >= 0)
        seen(index);

    if (!CommandFrame::isFrame(data)) {
        emit note(QStringLiteral("Broken UDP-Message received from: ") + peer);
        const bool ledOn = index >= 0 ? boards[size_t(index)].led.value_or(false) : unknownLed;
        publish(eventTopic, json(TrafficJson::answered(peer, answering.port(), data, nullptr, nullptr, false, ledOn)),
                false);
        return;
    }
    const QByteArray peerIp = dottedDecimalText(ipv4);
    const TUDP_Data command =
            CommandFrame::unpackCommand(data, peerIp, port, QByteArrayLiteral("0.0.0.0"), answering.port());
    const bool ledBefore = index >= 0 ? boards[size_t(index)].led.value_or(false) : unknownLed;
    const AnswerRules::Answer reply = AnswerRules::answer(command.Cmd, command.OptParam, ledBefore, false);
    const bool sent = answering.send(CommandFrame::build(reply.cmd, reply.text), ipv4, port);
    if (!sent)
        emit note(QStringLiteral("the reply to %1 could not be sent").arg(peer));
    if (index < 0) {
        unknownLed = reply.ledOn;
    } else if (command.Cmd == CommandCode::Toggle) {
        boards[size_t(index)].led = reply.ledOn;
        publishLed(index);
    }
    publish(eventTopic, json(TrafficJson::answered(peer, answering.port(), data, &command, &reply, sent, reply.ledOn)),
            false);
}

void MqttBridge::seen(int index)
{
    Board &board = boards[size_t(index)];
    board.misses = 0;
    if (board.availability == Availability::Online)
        return;
    if (board.availability == Availability::Offline)
        emit note(QStringLiteral("%1 answers again: online").arg(boardText(index)));
    board.availability = Availability::Online;
    publishAvailability(index);
}

void MqttBridge::missed(int index)
{
    Board &board = boards[size_t(index)];
    if (board.misses < MissesForOffline)
        ++board.misses;
    if (board.misses < MissesForOffline || board.availability == Availability::Offline)
        return;
    board.availability = Availability::Offline;
    emit note(QStringLiteral("%1 did not answer %2 times in a row: offline").arg(boardText(index)).arg(MissesForOffline));
    publishAvailability(index);
}

// --- polls ---

void MqttBridge::poll(int board)
{
    // A board busy with an exchange is heard from by that one.
    if (exchanges.isIdle(board))
        exchanges.submit(board, Request { Purpose::Poll, StartingCommand::Cmd, StartingCommand::Text });
}

QString MqttBridge::boardText(int index) const
{
    return QStringLiteral("board \"%1\" (%2)").arg(boards[size_t(index)].name, peerText(index));
}

QString MqttBridge::peerText(int index) const
{
    return address(exchanges.boardAddress(index), exchanges.boardPort(index));
}
