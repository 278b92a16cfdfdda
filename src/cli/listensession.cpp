#include "listensession.h"

#include "answerrules.h"
#include "bytetext.h"
#include "listenerbinding.h"
#include "output.h"
#include "udp_routines.h"
#include "udplistener.h"

#include <QJsonValue>

ListenSession::ListenSession(const CliOptions &options, QObject *parent)
    : QObject(parent),
      options(options),
      listener(new UdpListener(this))
{
    connect(listener, &UdpListener::datagramReceived, this, &ListenSession::datagramReceived);
}

bool ListenSession::start()
{
    if (!listener->listen(options.listenPort)) {
        Output::note(QStringLiteral("Could not bind socket. Address and port are already in use."));
        Output::note(listener->errorString());
        return false;
    }
    Output::note(QStringLiteral("listening on 0.0.0.0:%1").arg(listener->port()));
    return true;
}

void ListenSession::stop()
{
    listener->deactivate();
}

void ListenSession::datagramReceived(const QByteArray &data, const ListenerBinding &binding)
{
    // The window's log lines carry the sender's address with the listener's port.
    const QByteArray peerIp = binding.peerIp();
    const QByteArray listenerPort = formatInteger(binding.localPort());
    const QString peer = QString::fromLatin1(peerIp + ':' + formatInteger(binding.peerPort()));
    const bool frame = CommandFrame::isFrame(data);
    const bool ledBefore = ledOn;
    TUDP_Data command;
    AnswerRules::Answer reply;
    bool sent = false;

    if (frame) {
        command = CommandFrame::unpackCommand(data, peerIp, binding.peerPort(), binding.localIp(),
                                              binding.localPort());
        if (!options.json)
            Output::line("received " + trafficLine(peerIp, listenerPort, command.Cmd,
                                                   ByteText::escaped(command.OptParam)));
        reply = AnswerRules::answer(command.Cmd, command.OptParam, ledOn, options.echo);
        ledOn = reply.ledOn;
        if (!options.json)
            Output::line("sent " + trafficLine(peerIp, listenerPort, reply.cmd,
                                               ByteText::escaped(reply.text)));
        sent = binding.sendTo(peerIp, binding.peerPort(), CommandFrame::build(reply.cmd, reply.text));
        if (!sent)
            Output::note(QStringLiteral("the reply to %1 could not be sent").arg(peer));
    } else {
        if (!options.json)
            Output::line("received " + peerIp + ':' + listenerPort + "\t(not a frame) "
                         + ByteText::escaped(data));
        Output::note(QStringLiteral("Broken UDP-Message received from: ") + peer);
    }

    if (options.json) {
        const QJsonValue null(QJsonValue::Null);
        QJsonObject object;
        object.insert(QStringLiteral("peer"), peer);
        object.insert(QStringLiteral("local_port"), binding.localPort());
        object.insert(QStringLiteral("frame"), frame);
        object.insert(QStringLiteral("command"), frame ? QJsonValue(command.Cmd) : null);
        object.insert(QStringLiteral("text"), Output::jsonBytes(frame ? command.OptParam : data));
        object.insert(QStringLiteral("reply_command"), frame ? QJsonValue(reply.cmd) : null);
        object.insert(QStringLiteral("reply_text"),
                      frame ? QJsonValue(Output::jsonBytes(reply.text)) : null);
        object.insert(QStringLiteral("sent"), sent);
        object.insert(QStringLiteral("led"), QLatin1String(ledOn ? "ON" : "OFF"));
        Output::json(object);
    } else if (ledOn != ledBefore) {
        Output::line(ledOn ? "LED ON" : "LED OFF");
    }
}
