#include "listenerbinding.h"

#include "hosttext.h"
#include "socketplatform.h"

ListenerBinding::ListenerBinding(std::shared_ptr<const Socket> socket, quint32 peerIp,
                                 quint16 peerPort, QByteArray localIp, quint16 localPort)
    : socket(std::move(socket)),
      peer(peerIp),
      peerPortNumber(peerPort),
      local(std::move(localIp)),
      localPortNumber(localPort)
{
}

QByteArray ListenerBinding::peerIp() const
{
    return dottedDecimalText(peer);
}

bool ListenerBinding::sendTo(const QByteArray &ip, quint16 port, const QByteArray &datagram) const
{
    const auto address = dottedDecimalAddress(ip);
    if (!socket || socket->descriptor < 0 || !address)
        return false;
    // The socket lives on the receiving thread; a plain send on its
    // descriptor leaves from the same port without touching it there.
    return SocketPlatform::sendDatagram(socket->descriptor, datagram, *address, port);
}
