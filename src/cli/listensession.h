#pragma once

#include "answerrules.h"
#include "clioptions.h"
#include "datagramsocket.h"

#include <QByteArray>
#include <QObject>

struct TUDP_Data;

// The listen command: the window's answering side, with the LED kept here.
//
// Unlike the window, which may sit in a modal box or a send wait and so
// reads on a thread of its own, this program never blocks its thread: it
// reads, answers and prints on one thread, many datagrams per system call,
// with no hand-over between threads on the way from request to answer.
class ListenSession : public QObject
{
    Q_OBJECT

public:
    explicit ListenSession(const CliOptions &options, QObject *parent = nullptr);
    ~ListenSession() override;

    // Binds the port; false (reported) when it is taken.
    bool start();
    // Closes the socket: the port is free on return.
    void stop();

private:
    void handle(const QByteArray &data, quint32 senderIp, quint16 senderPort);
    // One JSON line; command and reply are null for a datagram that is no frame.
    void printJson(const QString &peer, const QByteArray &data, const TUDP_Data *command,
                   const AnswerRules::Answer *reply, bool sent) const;

    const CliOptions &options;
    DatagramSocket socket;
    quint16 port = 0;
    bool ledOn = false;
};
