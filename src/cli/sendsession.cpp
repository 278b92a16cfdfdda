#include "sendsession.h"

#include "answerrules.h"
#include "bytetext.h"
#include "exitcode.h"
#include "hosttext.h"
#include "interfacebroadcast.h"
#include "output.h"
#include "stdinlines.h"
#include "udp_routines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>

namespace {

// Which exit code wins when exchanges end differently.
int severity(int exitCode)
{
    switch (exitCode) {
    case ExitCode::Usage:
        return 4;
    case ExitCode::Failed:
        return 3;
    case ExitCode::NotAFrame:
        return 2;
    case ExitCode::NoReply:
        return 1;
    default:
        return 0;
    }
}

QByteArray address(const QByteArray &ip, quint16 port)
{
    return ip + ':' + formatInteger(port);
}

// As a shell reports a program a signal ended: 128 and the signal's number.
int stopExitCode(int signalNumber)
{
    return signalNumber == SIGTERM ? ExitCode::Terminated : ExitCode::Interrupted;
}

QString signalName(int signalNumber)
{
    return signalNumber == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
}

} // namespace

int SendSession::run()
{
    host = options.host;
    if (!options.interfaceName.isEmpty()) {
        const InterfaceBroadcast route = interfaceBroadcast(options.interfaceName);
        if (route.destination.isNull()) {
            Output::note(route.error);
            return ExitCode::Usage;
        }
        host = addressText(route.destination);
        client.setLocalAddress(route.source);
    }
    int exitCode = ExitCode::Ok;
    auto note = [&exitCode](int code) {
        if (severity(code) > severity(exitCode))
            exitCode = code;
    };
    auto take = [&](Outcome outcome) {
        switch (outcome) {
        case Outcome::Reply:
            break;
        case Outcome::NoReply:
            note(ExitCode::NoReply);
            break;
        case Outcome::NotAFrame:
            note(ExitCode::NotAFrame);
            break;
        case Outcome::Failed:
            note(ExitCode::Failed);
            break;
        case Outcome::Stopped:
            break;
        }
    };

    // Once for the whole run, before the first command.
    destinationFound = client.resolve(host, options.port, &destination);
    lookupFailure = client.failure();

    if (options.fromStdin) {
        StdinLines input;
        int lineNumber = 0;
        while (!stopRequested()) {
            QByteArray line;
            const StdinLines::Next next = input.next(StopCheckMs, &line);
            if (next == StdinLines::Next::End)
                break;
            if (next == StdinLines::Next::Waiting)
                continue;
            ++lineNumber;
            QString error;
            const auto command = readCommandLine(line, &error);
            if (!command) {
                if (!error.isEmpty()) {
                    Output::note(QStringLiteral("line %1: %2").arg(lineNumber).arg(error));
                    note(ExitCode::Usage);
                }
                continue;
            }
            if (!pace())
                break;
            take(exchange(*command));
        }
    } else {
        for (int i = 0; i < options.count && pace(); ++i)
            take(exchange(options.command));
    }
    if (stopSignal != 0)
        Output::note(QStringLiteral("stopped by %1").arg(signalName(stopSignal)));
    if (options.many)
        Output::note(roundTrips.summary());
    return stopSignal != 0 ? stopExitCode(stopSignal) : exitCode;
}

bool SendSession::stopRequested()
{
    // A look at the event loop costs a system call; two in StopCheckMs keep
    // a stop within it.
    if (!stopCheckClock.isValid() || stopCheckClock.elapsed() >= StopCheckMs / 2) {
        stopCheckClock.start();
        QCoreApplication::processEvents();
    }
    return stopSignal != 0;
}

bool SendSession::pace()
{
    if (!paceClock.isValid())
        paceClock.start();
    if (lastSendNs >= 0) {
        const qint64 dueNs = lastSendNs + qint64(options.intervalMs) * 1000000;
        for (qint64 waitNs; (waitNs = dueNs - paceClock.nsecsElapsed()) > 0;) {
            QThread::usleep(quint64(qMin<qint64>(waitNs, qint64(StopCheckMs) * 1000000) / 1000));
            if (stopRequested())
                return false;
        }
    }
    lastSendNs = paceClock.nsecsElapsed();
    return !stopRequested();
}

SendSession::Outcome SendSession::exchange(const SendCommand &command)
{
    // A fresh socket for every exchange: a late reply to the one before
    // cannot be taken for this one's.
    client.deactivate();
    client.setBroadcastEnabled(true);
    const QByteArray datagram = CommandFrame::build(command.cmd, command.text);
    UdpClient::Datagram reply;

    if (!destinationFound) {
        report(command, Outcome::Failed, -1, reply, sendFailureText(lookupFailure));
        return Outcome::Failed;
    }
    if (!client.send(destination, datagram)) {
        report(command, Outcome::Failed, -1, reply, client.errorString());
        return Outcome::Failed;
    }
    roundTrips.sent();
    if (!options.json) {
        Output::line("sent " + trafficLine(host.toLatin1(), formatInteger(options.port),
                                           command.cmd, ByteText::escaped(command.text)));
    }

    // The time-out counts from the moment the datagram went out, waited
    // out in slices so that a stop signal is seen meanwhile.
    const qint64 timeoutNs = qint64(options.timeoutMs) * 1000000;
    for (;;) {
        const qint64 leftNs = timeoutNs - client.nsecsSinceSend();
        const qint64 leftMs = leftNs > 0 ? (leftNs + 999999) / 1000000 : 0;
        const bool lastSlice = leftMs <= StopCheckMs;
        if (!client.receive(qint32(lastSlice ? leftMs : StopCheckMs), &reply)) {
            report(command, Outcome::Failed, -1, UdpClient::Datagram(), client.errorString());
            return Outcome::Failed;
        }
        if (reply.senderPort == 0) {
            if (lastSlice) {
                report(command, Outcome::NoReply, -1, reply, QString());
                return Outcome::NoReply;
            }
            if (stopRequested()) {
                report(command, Outcome::Stopped, -1, reply, QString());
                return Outcome::Stopped;
            }
            continue;
        }
        // As the window: a reply counts only from the port the command went to.
        if (reply.senderPort == options.port)
            break;
        Output::note(QStringLiteral("ignored a datagram from %1, not from the destination port")
                             .arg(QString::fromLatin1(address(reply.senderIp, reply.senderPort))));
    }
    const double rttMs = reply.roundTripNs / 1e6;
    const Outcome outcome = CommandFrame::isFrame(reply.data) ? Outcome::Reply : Outcome::NotAFrame;
    report(command, outcome, rttMs, reply, QString());
    return outcome;
}

void SendSession::report(const SendCommand &command, Outcome outcome, double rttMs,
                         const UdpClient::Datagram &reply, const QString &error)
{
    count(outcome, rttMs);
    const QByteArray from = address(reply.senderIp, reply.senderPort);

    if (options.json) {
        TrafficJson::Exchange exchange;
        exchange.outcome = outcome;
        exchange.command = command.cmd;
        exchange.text = command.text;
        exchange.peer = host + QLatin1Char(':') + QString::number(options.port);
        exchange.localPort = client.localPort();
        exchange.rttMs = rttMs;
        exchange.replyFrom = from;
        exchange.reply = reply.data;
        exchange.error = error;
        Output::json(TrafficJson::exchange(exchange));
    } else if (outcome == Outcome::Reply) {
        TUDP_Data frame;
        frame.RawText = reply.data;
        CommandFrame::unpackReply(frame);
        Output::line("received " + trafficLine(reply.senderIp, formatInteger(reply.senderPort),
                                               quint8(frame.CmdText.at(0)),
                                               ByteText::escaped(frame.OptParam)));
        if (const std::optional<bool> led = AnswerRules::ledInReply(frame.Cmd, frame.OptParam))
            Output::line(*led ? "LED ON" : "LED OFF");
    } else if (outcome == Outcome::NotAFrame) {
        Output::line("received " + from + "\t(not a frame) " + ByteText::escaped(reply.data));
    }

    switch (outcome) {
    case Outcome::Reply:
    case Outcome::Stopped:
        break;
    case Outcome::NotAFrame:
        Output::note(QStringLiteral("the reply from %1 is no command frame").arg(QString::fromLatin1(from)));
        break;
    case Outcome::NoReply:
        Output::note(QStringLiteral("No Response after %1ms!").arg(options.timeoutMs));
        break;
    case Outcome::Failed:
        Output::note(QLatin1String(SendFailedText) + QLatin1Char(' ') + error);
        break;
    }
}

void SendSession::count(Outcome outcome, double rttMs)
{
    switch (outcome) {
    case Outcome::Reply:
        roundTrips.answered(rttMs);
        break;
    case Outcome::NotAFrame:
        roundTrips.broken();
        break;
    case Outcome::NoReply:
        roundTrips.lost();
        break;
    case Outcome::Failed:
        roundTrips.failed();
        break;
    case Outcome::Stopped:
        // Sent, and no longer waited for: neither answered nor lost.
        break;
    }
}
