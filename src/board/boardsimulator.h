#pragma once

#include "boardoptions.h"
#include "boardresponder.h"
#include "fleetstate.h"
#include "trafficprinter.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QQueue>
#include <QUdpSocket>

#include <optional>

class QNetworkDatagram;

// One board on its own UDP socket: answers every command frame from the
// socket's own port and, when pressed, sends a toggle request to the tool
// from it too. Its timing comes from the BoardFleet that holds it, so a
// thousand boards need no timer each.
class BoardSimulator : public QObject
{
    Q_OBJECT

public:
    BoardSimulator(const BoardOptions &options, const TrafficPrinter &printer, FleetState &state,
                   const QHostAddress &address, quint16 port, QObject *parent = nullptr);

    // Binds and says so; false, with the reason printed, when it cannot.
    bool start();
    void setToolAddress(const QHostAddress &address) { toolAddress = address; }
    // The button: a toggle request to the tool. The time its answer is due
    // by; nullopt when the request could not be sent.
    std::optional<QDeadlineTimer> press();
    // Gives up the requests whose answer is overdue, each noted.
    void expireRequests();
    // A datagram to the address every board of the fleet hears.
    void takeBroadcast(const QNetworkDatagram &datagram);

    quint16 port() const { return socket.localPort(); }

signals:
    // A datagram was received and dealt with.
    void handled();

private:
    void readPending();
    void handle(const QNetworkDatagram &datagram);
    void answer(const QByteArray &frame, const QHostAddress &from, quint16 fromPort);
    QString ledText() const;
    QString named(const QString &note) const;
    void takeAnswer(const QHostAddress &from, quint16 fromPort);
    bool send(const QByteArray &frame, const QHostAddress &to, quint16 toPort);

    const BoardOptions &options;
    TrafficPrinter printer;
    FleetState &state;
    const QHostAddress bindAddress;
    const quint16 bindPort;
    // "ADDRESS:PORT" for one of --boards, leading its lines and notes; empty for a lone board.
    QString label;
    QUdpSocket socket;
    BoardResponder responder;
    QHostAddress toolAddress;
    QQueue<QDeadlineTimer> awaitedAnswers;
};
