#include "boardsimulator.h"

#include "hostlookup.h"
#include "trafficprinter.h"
#include "udp_routines.h"

#include <QNetworkDatagram>

BoardSimulator::BoardSimulator(const BoardOptions &options, TrafficPrinter &printer,
                               QObject *parent)
    : QObject(parent),
      options(options),
      printer(printer)
{
    nextRequest.setSingleShot(true);
    expiry.setSingleShot(true);
    connect(&socket, &QUdpSocket::readyRead, this, &BoardSimulator::readPending);
    connect(&nextRequest, &QTimer::timeout, this, &BoardSimulator::sendToggleRequest);
    connect(&expiry, &QTimer::timeout, this, &BoardSimulator::expireRequests);
}

bool BoardSimulator::start()
{
    if (!options.toggleHost.isEmpty()) {
        // The window's reading of a destination text.
        SendFailure failure;
        toolAddress = resolveHost(options.toggleHost, &failure).value_or(QHostAddress());
        if (toolAddress.isNull()) {
            printer.note(QStringLiteral("no toggle requests to the tool: %1").arg(sendFailureText(failure)));
            return false;
        }
    }
    // Exclusive, as the board's port is: a second simulator on it fails here.
    if (!socket.bind(options.bindAddress, options.port, QAbstractSocket::DontShareAddress)) {
        printer.note(QStringLiteral("cannot listen on %1:%2: %3")
                             .arg(options.bindAddress.toString())
                             .arg(options.port)
                             .arg(socket.errorString()));
        return false;
    }
    printer.note(QStringLiteral("listening on %1:%2, %3")
                         .arg(socket.localAddress().toString())
                         .arg(socket.localPort())
                         .arg(ledText()));
    if (!toolAddress.isNull())
        nextRequest.start(0);
    return true;
}

void BoardSimulator::readPending()
{
    while (socket.hasPendingDatagrams() && !finishing) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        handle(datagram);
    }
}

void BoardSimulator::handle(const QNetworkDatagram &datagram)
{
    ++datagramsReceived;
    const QByteArray data = datagram.data();
    const QHostAddress from = datagram.senderAddress();
    const auto fromPort = quint16(datagram.senderPort());
    printer.received(data, from, fromPort, datagram.destinationAddress(),
                     datagram.destinationPort());

    // The tool's port only ever answers; answering it back would never end.
    if (fromPort == options.toolPort)
        takeAnswer(from, fromPort);
    else if (CommandFrame::isFrame(data) && !options.silent)
        answer(data, from, fromPort);

    if (options.exitAfter > 0 && datagramsReceived >= options.exitAfter)
        finish(0);
    else
        checkDone();
}

void BoardSimulator::answer(const QByteArray &frame, const QHostAddress &from, quint16 fromPort)
{
    const bool wasOn = responder.ledOn();
    const QByteArray reply = responder.answer(frame);
    if (responder.ledOn() != wasOn)
        printer.note(ledText());
    send(reply, from, fromPort);
}

QString BoardSimulator::ledText() const
{
    return responder.ledOn() ? QStringLiteral("LED ON") : QStringLiteral("LED OFF");
}

void BoardSimulator::takeAnswer(const QHostAddress &from, quint16 fromPort)
{
    if (awaitedAnswers.isEmpty()) {
        printer.note(QStringLiteral("not answered: %1:%2 is the tool's port, and no request of "
                                    "ours is waiting")
                             .arg(from.toString())
                             .arg(fromPort));
        return;
    }
    awaitedAnswers.dequeue();
    scheduleExpiry();
}

void BoardSimulator::sendToggleRequest()
{
    ++requestsSent;
    const QByteArray frame = CommandFrame::build(CommandCode::Toggle, {});
    if (send(frame, toolAddress, options.toolPort)) {
        awaitedAnswers.enqueue(QDeadlineTimer(options.replyTimeoutMs));
        scheduleExpiry();
    } else {
        ++requestsFailed;
    }
    if (requestsSent < options.count)
        nextRequest.start(options.toggleEveryMs);
    checkDone();
}

void BoardSimulator::expireRequests()
{
    while (!awaitedAnswers.isEmpty() && awaitedAnswers.head().hasExpired()) {
        awaitedAnswers.dequeue();
        ++requestsFailed;
        printer.note(QStringLiteral("no answer from %1:%2 within %3 ms")
                             .arg(toolAddress.toString())
                             .arg(options.toolPort)
                             .arg(options.replyTimeoutMs));
    }
    scheduleExpiry();
    checkDone();
}

void BoardSimulator::scheduleExpiry()
{
    if (awaitedAnswers.isEmpty())
        expiry.stop();
    else
        expiry.start(int(awaitedAnswers.head().remainingTime()));
}

bool BoardSimulator::send(const QByteArray &frame, const QHostAddress &to, quint16 toPort)
{
    if (socket.writeDatagram(frame, to, toPort) != frame.size()) {
        printer.note(QStringLiteral("cannot send to %1:%2: %3")
                             .arg(to.toString())
                             .arg(toPort)
                             .arg(socket.errorString()));
        return false;
    }
    printer.sent(frame, to, toPort);
    return true;
}

void BoardSimulator::checkDone()
{
    if (!options.exitWhenDone || requestsSent < options.count || !awaitedAnswers.isEmpty())
        return;
    finish(requestsFailed == 0 ? 0 : 1);
}

void BoardSimulator::finish(int exitCode)
{
    if (finishing)
        return;
    finishing = true;
    nextRequest.stop();
    expiry.stop();
    emit finished(exitCode);
}
