#include "sendsession.h"

#include "answerrules.h"
#include "bytetext.h"
#include "exitcode.h"
#include "interfacebroadcast.h"
#include "output.h"
#include "udp_routines.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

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
        host = route.destination.toString();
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
        }
    };

    if (options.fromStdin) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            Output::note(QStringLiteral("cannot read standard input"));
            return ExitCode::Failed;
        }
        int lineNumber = 0;
        while (!input.atEnd()) {
            const QByteArray line = input.readLine();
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
            pace();
            take(exchange(*command));
        }
    } else {
        for (int i = 0; i < options.count; ++i) {
            pace();
            take(exchange(options.command));
        }
    }
    if (options.many)
        Output::note(roundTrips.summary());
    return exitCode;
}

void SendSession::pace()
{
    if (!paceClock.isValid())
        paceClock.start();
    if (lastSendNs >= 0) {
        const qint64 waitNs = lastSendNs + qint64(options.intervalMs) * 1000000 - paceClock.nsecsElapsed();
        if (waitNs > 0)
            QThread::usleep(quint64(waitNs / 1000));
    }
    lastSendNs = paceClock.nsecsElapsed();
}

SendSession::Outcome SendSession::exchange(const SendCommand &command)
{
    // A fresh socket for every exchange: a late reply to the one before
    // cannot be taken for this one's.
    client.deactivate();
    client.setBroadcastEnabled(true);
    const QByteArray datagram = CommandFrame::build(command.cmd, command.text);
    UdpClient::Datagram reply;

    QElapsedTimer clock;
    clock.start();
    if (!client.send(host, options.port, datagram)) {
        report(command, Outcome::Failed, -1, reply, client.errorString());
        return Outcome::Failed;
    }
    roundTrips.sent();
    if (!options.json) {
        Output::line("sent " + trafficLine(host.toLatin1(), formatInteger(options.port),
                                           command.cmd, ByteText::escaped(command.text)));
    }

    for (;;) {
        const qint64 left = options.timeoutMs - clock.elapsed();
        if (!client.receive(qint32(qMax<qint64>(left, 0)), &reply)) {
            report(command, Outcome::Failed, -1, UdpClient::Datagram(), client.errorString());
            return Outcome::Failed;
        }
        if (reply.senderPort == 0) {
            report(command, Outcome::NoReply, -1, reply, QString());
            return Outcome::NoReply;
        }
        // As the window: a reply counts only from the port the command went to.
        if (reply.senderPort == options.port)
            break;
        Output::note(QStringLiteral("ignored a datagram from %1, not from the destination port")
                             .arg(QString::fromLatin1(address(reply.senderIp, reply.senderPort))));
    }
    const double rttMs = clock.nsecsElapsed() / 1e6;
    const Outcome outcome = CommandFrame::isFrame(reply.data) ? Outcome::Reply : Outcome::NotAFrame;
    report(command, outcome, rttMs, reply, QString());
    return outcome;
}

void SendSession::report(const SendCommand &command, Outcome outcome, double rttMs,
                         const UdpClient::Datagram &reply, const QString &error)
{
    count(outcome, rttMs);
    TUDP_Data frame;
    std::optional<bool> led;
    if (outcome == Outcome::Reply) {
        frame.RawText = reply.data;
        CommandFrame::unpackReply(frame);
        led = AnswerRules::ledInReply(frame.Cmd, frame.OptParam);
    }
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
        Output::line("received " + trafficLine(reply.senderIp, formatInteger(reply.senderPort),
                                               quint8(frame.CmdText.at(0)),
                                               ByteText::escaped(frame.OptParam)));
        if (led)
            Output::line(*led ? "LED ON" : "LED OFF");
    } else if (outcome == Outcome::NotAFrame) {
        Output::line("received " + from + "\t(not a frame) " + ByteText::escaped(reply.data));
    }

    switch (outcome) {
    case Outcome::Reply:
        break;
    case Outcome::NotAFrame:
        Output::note(QStringLiteral("the reply from %1 is no command frame").arg(QString::fromLatin1(from)));
        break;
    case Outcome::NoReply:
        Output::note(QStringLiteral("No Response after %1ms!").arg(options.timeoutMs));
        break;
    case Outcome::Failed:
        Output::note(QStringLiteral("Fehler beim Senden.... %1").arg(error));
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
    }
}
