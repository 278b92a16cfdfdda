#pragma once

#include <QByteArray>

#include <memory>

// The listening socket as a datagram's handler sees it: who sent the
// datagram, where it arrived, and a way to answer from the same socket.
// Used on the window's thread only.
class ListenerBinding
{
public:
    // The listener's socket as long as it is open; the listener marks it
    // closed (descriptor -1) before it closes the socket.
    struct Socket
    {
        qintptr descriptor = -1;
        quint16 port = 0;
    };

    // peerIp in host order.
    ListenerBinding(std::shared_ptr<const Socket> socket, quint32 peerIp, quint16 peerPort,
                    QByteArray localIp, quint16 localPort);

    // Dotted decimal.
    QByteArray peerIp() const;
    quint16 peerPort() const { return peerPortNumber; }
    QByteArray localIp() const { return local; }
    quint16 localPort() const { return localPortNumber; }

    // ip must be dotted decimal (dottedDecimalAddress); it is never looked
    // up as a name. Fails once the listener has been deactivated.
    bool sendTo(const QByteArray &ip, quint16 port, const QByteArray &datagram) const;

private:
    std::shared_ptr<const Socket> socket;
    quint32 peer;
    quint16 peerPortNumber;
    QByteArray local;
    quint16 localPortNumber;
};
