#include "boardsimulator.h"

#include "hosttext.h"
#include "udp_routines.h"

#include <QNetworkDatagram>

BoardSimulator::BoardSimulator(const BoardOptions &options, const TrafficPrinter &printer, FleetState &state,
                               const QHostAddress &address, quint16 port, QObject *parent)
    : QObject(parent),
      options(options),
      printer(printer),
      state(state),
      bindAddress(address),
      bindPort(port)
{
    connect(&socket, &QUdpSocket::readyRead, this, &BoardSimulator::readPending);
}

bool BoardSimulator::start()
{
    // Exclusive, as the board's port is: a second simulator on it fails here.
    if (!socket.bind(bindAddress, bindPort, QAbstractSocket::DontShareAddress)) {
        printer.note(QStringLiteral("cannot listen on %1:%2: %3")
                             .arg(addressText(bindAddress))
                             .arg(bindPort)
                             .arg(socket.errorString()));
        return false;
    }
    const QString where = QStringLiteral("%1:%2").arg(addressText(socket.localAddress())).arg(socket.localPort());
    if (options.boards > 0) {
        label = where;
        printer.setLabel(where.toLatin1());
    }
    printer.note(QStringLiteral("listening on %1, %2").arg(where, ledText()));
    return true;
}

void BoardSimulator::readPending()
{
    while (socket.hasPendingDatagrams() && !state.finishing) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        handle(datagram);
    }
}

void BoardSimulator::takeBroadcast(const QNetworkDatagram &datagram)
{
    handle(datagram);
}

void BoardSimulator::handle(const QNetworkDatagram &datagram)
{
    ++state.datagramsReceived;
    const QByteArray data = datagram.data();
    const QHostAddress from = datagram.senderAddress();
    const auto fromPort = quint16(datagram.senderPort());
    printer.received(data, from, fromPort, datagram.destinationAddress(), datagram.destinationPort());

    // The tool's port only ever answers; answering it back would never end.
    if (fromPort == options.toolPort)
        takeAnswer(from, fromPort);
    else if (CommandFrame::isFrame(data) && !options.silent)
        answer(data, from, fromPort);
    emit handled();
}

void BoardSimulator::answer(const QByteArray &frame, const QHostAddress &from, quint16 fromPort)
{
    const bool wasOn = responder.ledOn();
    const QByteArray reply = responder.answer(frame);
    if (responder.ledOn() != wasOn)
        printer.note(named(ledText()));
    send(reply, from, fromPort);
}

QString BoardSimulator::ledText() const
{
    return responder.ledOn() ? QStringLiteral("LED ON") : QStringLiteral("LED OFF");
}

QString BoardSimulator::named(const QString &note) const
{
    return label.isEmpty() ? note : label + QStringLiteral(": ") + note;
}

void BoardSimulator::takeAnswer(const QHostAddress &from, quint16 fromPort)
{
    if (awaitedAnswers.isEmpty()) {
        printer.note(named(QStringLiteral("not answered: %1:%2 is the tool's port, and no request of "
                                          "ours is waiting")
                                   .arg(addressText(from))
                                   .arg(fromPort)));
        return;
    }
    awaitedAnswers.dequeue();
    --state.awaitedAnswers;
}

std::optional<QDeadlineTimer> BoardSimulator::press()
{
    if (!send(CommandFrame::build(CommandCode::Toggle, {}), toolAddress, options.toolPort)) {
        ++state.requestsFailed;
        return std::nullopt;
    }
    const QDeadlineTimer due(options.replyTimeoutMs);
    awaitedAnswers.enqueue(due);
    ++state.awaitedAnswers;
    return due;
}

void BoardSimulator::expireRequests()
{
    while (!awaitedAnswers.isEmpty() && awaitedAnswers.head().hasExpired()) {
        awaitedAnswers.dequeue();
        --state.awaitedAnswers;
        ++state.requestsFailed;
        printer.note(named(QStringLiteral("no answer from %1:%2 within %3 ms")
                                   .arg(addressText(toolAddress))
                                   .arg(options.toolPort)
                                   .arg(options.replyTimeoutMs)));
    }
}

bool BoardSimulator::send(const QByteArray &frame, const QHostAddress &to, quint16 toPort)
{
    if (socket.writeDatagram(frame, to, toPort) != frame.size()) {
        printer.note(named(QStringLiteral("cannot send to %1:%2: %3")
                                   .arg(addressText(to))
                                   .arg(toPort)
                                   .arg(socket.errorString())));
        return false;
    }
    printer.sent(frame, to, toPort);
    return true;
}
