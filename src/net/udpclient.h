#pragma once

#include <QByteArray>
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

    struct Datagram
    {
        QByteArray data; // empty: nothing arrived in time, or a zero-byte datagram
        QByteArray senderIp;
        quint16 senderPort = 0;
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

    // host: dotted decimal, "localhost" in any case, or a name to look up.
    bool send(const QString &host, qint32 port, const QByteArray &datagram);

    // Waits up to timeoutMs for one datagram. Fails on a negative time-out,
    // a datagram over MaxDatagramSize, or an error the system reports.
    bool receive(qint32 timeoutMs, Datagram *datagram);

    QString errorString() const { return lastError; }
    bool isOpen() const { return socket != nullptr; }
    quint16 localPort() const;

private:
    bool open();
    bool fail(const QString &message);

    std::unique_ptr<QUdpSocket> socket;
    bool broadcastEnabled = false;
    QHostAddress localAddress { QHostAddress::AnyIPv4 };
    QString lastError;
};
