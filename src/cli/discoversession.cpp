#include "discoversession.h"

#include "boarddiscovery.h"
#include "bytetext.h"
#include "exitcode.h"
#include "hosttext.h"
#include "interfacebroadcast.h"
#include "output.h"
#include "sendfailure.h"
#include "trafficjson.h"
#include "udp_routines.h"

#include <QEventLoop>

int DiscoverSession::run()
{
    QHostAddress destination = options.discoverTo.isNull()
            ? QHostAddress(QString::fromLatin1(CliOptions::BroadcastAddress))
            : options.discoverTo;
    QHostAddress source(QHostAddress::AnyIPv4);
    QString through;
    if (!options.interfaceName.isEmpty()) {
        const InterfaceBroadcast route = interfaceBroadcast(options.interfaceName);
        if (route.destination.isNull()) {
            Output::note(route.error);
            return ExitCode::Usage;
        }
        destination = route.destination;
        source = route.source;
        through = QStringLiteral(" through %1 from %2").arg(route.name, addressText(route.source));
    }

    BoardDiscovery discovery;
    QEventLoop loop;
    QObject::connect(&discovery, &BoardDiscovery::boardFound, &loop,
                     [this](const QHostAddress &address, quint16 port, const QByteArray &reply, double rttMs) {
                         printBoard(address, port, reply, rttMs);
                     });
    QObject::connect(&discovery, &BoardDiscovery::notAFrame, &loop,
                     [](const QHostAddress &address, quint16 port, const QByteArray &datagram) {
                         Output::note(QStringLiteral("the reply from %1:%2 is no command frame, not a board: %3")
                                              .arg(addressText(address))
                                              .arg(port)
                                              .arg(QString::fromLatin1(ByteText::escaped(datagram))));
                     });
    QObject::connect(&discovery, &BoardDiscovery::finished, &loop, &QEventLoop::quit);

    const QByteArray frame = CommandFrame::build(options.command.cmd, options.command.text);
    if (!discovery.start(destination, options.port, frame, options.timeoutMs, source)) {
        Output::note(QLatin1String(SendFailedText) + QLatin1Char(' ') + discovery.errorString());
        return ExitCode::Failed;
    }
    Output::note(QStringLiteral("sent %1%2; waiting %3 ms for the boards")
                         .arg(QString::fromLatin1(trafficLine(addressText(destination).toLatin1(),
                                                              formatInteger(options.port), options.command.cmd,
                                                              ByteText::escaped(options.command.text))),
                              through)
                         .arg(options.timeoutMs));
    loop.exec();

    const int boards = discovery.boardCount();
    if (boards == 0) {
        Output::note(QStringLiteral("no board answered within %1 ms").arg(options.timeoutMs));
        return ExitCode::NoReply;
    }
    QString summary = QStringLiteral("%1 %2 answered within %3 ms")
                              .arg(boards)
                              .arg(QLatin1String(boards == 1 ? "board" : "boards"))
                              .arg(options.timeoutMs);
    if (const int repeats = discovery.repeatedReplies())
        summary += QStringLiteral("; %1 further %2 from boards already listed")
                           .arg(repeats)
                           .arg(QLatin1String(repeats == 1 ? "reply" : "replies"));
    Output::note(summary);
    return ExitCode::Ok;
}

void DiscoverSession::printBoard(const QHostAddress &address, quint16 port, const QByteArray &reply,
                                 double rttMs) const
{
    const QString ip = addressText(address);
    if (options.json) {
        Output::json(TrafficJson::boardFound(ip, port, reply, rttMs));
        return;
    }
    TUDP_Data frame;
    frame.RawText = reply;
    CommandFrame::unpackReply(frame);
    Output::line("board "
                 + trafficLine(ip.toLatin1(), formatInteger(port), frame.Cmd, ByteText::escaped(frame.OptParam))
                 + '\t' + QByteArray::number(rttMs, 'f', 3) + " ms");
}
