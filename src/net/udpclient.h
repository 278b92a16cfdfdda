#pragma once

#include "sendfailure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <memory>

class QUdpSocket;

// A request-and-reply UDP client: every send goes out from a socket that the
// next deactivate() closes, and replies are awaited on that socket only.
// All calls block the calling thread; none needs an event loop.
class UdpClient
{
public:
    static constexpr int MaxDatagramSize = 8192;
    static constexpr int MaxPort = 65535;
    // The most one IPv4 datagram carries: 65535 less the IP and UDP headers.
    static constexpr int MaxIPv4Payload = 65507;

    struct Datagram
    {
        QByteArray data; // empty: nothing arrived in time, or a zero-byte datagram
        QByteArray senderIp;
        quint16 senderPort = 0;
        // From the moment the last datagram went out to the moment this one
        // was read; -1 when nothing arrived.
        qint64 roundTripNs = -1;
    };

    // Where datagrams go: the text as typed and the address it was read as.
    struct Destination
    {
        QString host;
        QHostAddress address;
        quint16 port = 0;
    };

    UdpClient();
    ~UdpClient();
    UdpClient(const UdpClient &) = delete;
    UdpClient &operator=(const UdpClient &) = delete;

    // Closes the socket, dropping whatever it collected.
    void deactivate();
    void setBroadcastEnabled(bool enabled);
    // The address the next socket is bound to (default: any); a broadcast
    // then leaves through that address's network card.
    void setLocalAddress(const QHostAddress &address) { localAddress = address; }

    // Reads host (resolveHost) and port as send() does, without sending:
    // a caller sending many datagrams looks the host up once.
    bool resolve(const QString &host, qint32 port, Destination *destination);
    bool send(const Destination &destination, const QByteArray &datagram);
    // resolve() and send() in one.
    bool send(const QString &host, qint32 port, const QByteArray &datagram);

    // Waits up to timeoutMs for one datagram. Fails on a negative time-out,
    // a datagram over MaxDatagramSize, a destination that refused the last
    // datagram, or another error the system reports.
    bool receive(qint32 timeoutMs, Datagram *datagram);

    // Since the last datagram went out; -1 before the first.
    qint64 nsecsSinceSend() const;

    // Why the last call that failed did.
    SendFailure failure() const { return lastFailure; }
    QString errorString() const { return sendFailureText(lastFailure); }
    bool isOpen() const { return socket != nullptr; }
    quint16 localPort() const;

private:
    bool open();
    bool fail(SendFailure failure);
    // A failure about the last destination; failFromSocket: the socket's
    // last error. size: the datagram's bytes, where they matter.
    bool failAtDestination(SendFailure::Kind kind, const QString &systemMessage, qint64 size = -1);
    bool failFromSocket(qint64 size = -1);

    std::unique_ptr<QUdpSocket> socket;
    bool broadcastEnabled = false;
    QHostAddress localAddress { QHostAddress::AnyIPv4 };
    Destination lastDestination;
    QElapsedTimer sentClock;
    SendFailure lastFailure;
};
