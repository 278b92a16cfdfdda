#include "listenerbinding.h"

#include <QHostAddress>
#include <QUdpSocket>

ListenerBinding::ListenerBinding(QUdpSocket *socket, QByteArray peerIp, quint16 peerPort,
                                 QByteArray localIp, quint16 localPort)
    : socket(socket),
      peer(std::move(peerIp)),
      peerPortNumber(peerPort),
      local(std::move(localIp)),
      localPortNumber(localPort)
{
}

bool ListenerBinding::sendTo(const QByteArray &ip, quint16 port, const QByteArray &datagram) const
{
    QHostAddress address;
    // A closed QUdpSocket would quietly bind a new port to send from.
    if (!socket || socket->state() != QAbstractSocket::BoundState
        || !address.setAddress(QString::fromLatin1(ip))
        || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return socket->writeDatagram(datagram, address, port) == datagram.size();
}
