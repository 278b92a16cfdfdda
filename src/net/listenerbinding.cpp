#include "listenerbinding.h"

#include "socketplatform.h"

#include <QHostAddress>

ListenerBinding::ListenerBinding(std::shared_ptr<const Socket> socket, QByteArray peerIp,
                                 quint16 peerPort, QByteArray localIp, quint16 localPort)
    : socket(std::move(socket)),
      peer(std::move(peerIp)),
      peerPortNumber(peerPort),
      local(std::move(localIp)),
      localPortNumber(localPort)
{
}

bool ListenerBinding::sendTo(const QByteArray &ip, quint16 port, const QByteArray &datagram) const
{
    QHostAddress address;
    if (!socket || socket->descriptor < 0 || !address.setAddress(QString::fromLatin1(ip))
        || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    // The socket lives on the receiving thread; a plain send on its
    // descriptor leaves from the same port without touching it there.
    return SocketPlatform::sendDatagram(socket->descriptor, datagram, address.toIPv4Address(), port);
}
