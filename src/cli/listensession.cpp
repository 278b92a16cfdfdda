#include "listensession.h"

#include "answerrules.h"
#include "bindfailure.h"
#include "bytetext.h"
#include "hosttext.h"
#include "output.h"
#include "trafficjson.h"
#include "udp_routines.h"

ListenSession::ListenSession(const CliOptions &options, QObject *parent)
    : QObject(parent),
      options(options),
      socket([this](const QByteArray &data, quint32 ipv4, quint16 port) { handle(data, ipv4, port); })
{
    connect(&socket, &DatagramSocket::tooLong, this, [](quint32 ipv4, quint16 senderPort) {
        Output::note(QStringLiteral("a datagram longer than %1 bytes from %2:%3 was dropped")
                             .arg(DatagramSocket::MaxDatagramSize)
                             .arg(QString::fromLatin1(dottedDecimalText(ipv4)))
                             .arg(senderPort));
    });
}

ListenSession::~ListenSession()
{
    stop();
}

bool ListenSession::start()
{
    if (!socket.open(options.listenPort)) {
        Output::note(QString::fromLatin1(BindFailedText));
        Output::note(bindFailureText(bindFailure(options.listenPort, socket.bindError(), socket.errorString())));
        return false;
    }
    port = socket.port();
    Output::note(QStringLiteral("listening on 0.0.0.0:%1").arg(port));
    return true;
}

void ListenSession::stop()
{
    socket.close();
}

void ListenSession::handle(const QByteArray &data, quint32 senderIp, quint16 senderPort)
{
    // The window's log lines carry the sender's address with the listener's port.
    const QByteArray peerIp = dottedDecimalText(senderIp);
    const QByteArray listenerPort = formatInteger(port);
    const QString peer = QString::fromLatin1(peerIp + ':' + formatInteger(senderPort));

    if (!CommandFrame::isFrame(data)) {
        if (options.json)
            printJson(peer, data, nullptr, nullptr, false);
        else
            Output::line("received " + peerIp + ':' + listenerPort + "\t(not a frame) " + ByteText::escaped(data));
        Output::note(QStringLiteral("Broken UDP-Message received from: ") + peer);
        return;
    }

    const TUDP_Data command =
            CommandFrame::unpackCommand(data, peerIp, senderPort, QByteArrayLiteral("0.0.0.0"), port);
    const bool ledBefore = ledOn;
    const AnswerRules::Answer reply = AnswerRules::answer(command.Cmd, command.OptParam, ledOn, options.echo);
    ledOn = reply.ledOn;
    // Traffic lines go out before the answer, as the window logs first: a
    // reader that has the answer can already read them. One write for all.
    if (!options.json) {
        QByteArray lines = "received " + trafficLine(peerIp, listenerPort, command.Cmd,
                                                     ByteText::escaped(command.OptParam))
                + "\nsent " + trafficLine(peerIp, listenerPort, reply.cmd, ByteText::escaped(reply.text));
        if (ledOn != ledBefore)
            lines += ledOn ? "\nLED ON" : "\nLED OFF";
        Output::line(lines);
    }
    const bool sent = socket.send(CommandFrame::build(reply.cmd, reply.text),
                                                   senderIp, senderPort);
    if (!sent)
        Output::note(QStringLiteral("the reply to %1 could not be sent").arg(peer));
    if (options.json)
        printJson(peer, data, &command, &reply, sent);
}

void ListenSession::printJson(const QString &peer, const QByteArray &data, const TUDP_Data *command,
                              const AnswerRules::Answer *reply, bool sent) const
{
    Output::json(TrafficJson::answered(peer, port, data, command, reply, sent, ledOn));
}
