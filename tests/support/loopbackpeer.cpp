#include "loopbackpeer.h"

#include "loopbacksocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Room for every reply of a flood, so that the client never loses what the
// program under test did send.
constexpr int ReceiveBufferBytes = 32 * 1024 * 1024;
constexpr int MaxDatagram = 65536;

sockaddr_in ipv4Address(quint32 ipv4, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    return address;
}

} // namespace

LoopbackPeer::LoopbackPeer(quint32 ipv4)
{
    fd = openLoopbackSocket(ipv4, ReceiveBufferBytes, BufferRequest::Forced, &localPort);
}

LoopbackPeer::~LoopbackPeer()
{
    if (fd >= 0)
        ::close(fd);
}

bool LoopbackPeer::sendTo(quint32 ipv4, quint16 port, const QByteArray &datagram) const
{
    const sockaddr_in target = ipv4Address(ipv4, port);
    ssize_t sent;
    do {
        sent = ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                        reinterpret_cast<const sockaddr *>(&target), sizeof target);
    } while (sent < 0 && errno == EINTR);
    return sent == datagram.size();
}

std::optional<QByteArray> LoopbackPeer::receive(int timeoutMs, quint16 *fromPort, quint32 *fromIpv4) const
{
    pollfd entry { fd, POLLIN, 0 };
    if (::poll(&entry, 1, timeoutMs) != 1)
        return std::nullopt;
    QByteArray buffer(MaxDatagram, Qt::Uninitialized);
    sockaddr_in sender {};
    socklen_t length = sizeof sender;
    const ssize_t size = ::recvfrom(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr *>(&sender), &length);
    if (size < 0)
        return std::nullopt;
    if (fromPort)
        *fromPort = ntohs(sender.sin_port);
    if (fromIpv4)
        *fromIpv4 = ntohl(sender.sin_addr.s_addr);
    buffer.truncate(size);
    return buffer;
}

int LoopbackPeer::drain(const std::function<void(const QByteArray &)> &onDatagram) const
{
    QByteArray buffer(MaxDatagram, Qt::Uninitialized);
    int count = 0;
    while (true) {
        const ssize_t size = ::recv(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            return count;
        onDatagram(QByteArray(buffer.constData(), size));
        ++count;
    }
}
