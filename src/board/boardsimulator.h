#pragma once

#include "boardoptions.h"
#include "boardresponder.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <QUdpSocket>

class QNetworkDatagram;
class TrafficPrinter;

// The board on one UDP socket: answers every command frame from the socket's
// own port and, when asked, sends toggle requests to the tool from it too.
class BoardSimulator : public QObject
{
    Q_OBJECT

public:
    BoardSimulator(const BoardOptions &options, TrafficPrinter &printer,
                   QObject *parent = nullptr);

    // Binds and schedules the toggle requests; false, with the reason
    // printed, when either cannot be done.
    bool start();

signals:
    // The program should end: a limit of the options was reached.
    void finished(int exitCode);

private:
    void readPending();
    void handle(const QNetworkDatagram &datagram);
    void answer(const QByteArray &frame, const QHostAddress &from, quint16 fromPort);
    QString ledText() const;
    void takeAnswer(const QHostAddress &from, quint16 fromPort);
    void sendToggleRequest();
    void expireRequests();
    void scheduleExpiry();
    bool send(const QByteArray &frame, const QHostAddress &to, quint16 toPort);
    void checkDone();
    void finish(int exitCode);

    const BoardOptions options;
    TrafficPrinter &printer;
    QUdpSocket socket;
    BoardResponder responder;
    QHostAddress toolAddress;
    QTimer nextRequest;
    QTimer expiry;
    QQueue<QDeadlineTimer> awaitedAnswers;
    int requestsSent = 0;
    int requestsFailed = 0;
    int datagramsReceived = 0;
    bool finishing = false;
};
