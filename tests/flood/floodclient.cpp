/*
 * Sends and receives datagrams over one IPv4 loopback socket that lives as long as its object. The
 * constructor binds it and stores the descriptor only once binding and reading back the port have
 * worked, so a failed setup leaves fd at -1 and isOpen() false. Both ways of reading take replies
 * from the same queue: a reply that one has taken never reaches the other.
 */
#include "floodclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Replies arrive while the sending thread is busy sending: room for tens of
// thousands keeps the client from losing what the window did answer.
constexpr int ReplyBufferBytes = 32 * 1024 * 1024;
constexpr int MaxReplySize = 65536;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

FloodClient::FloodClient()
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket < 0)
        return;
    // Beyond the system's limit only with the right to do so; else the most
    // the limit allows.
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &ReplyBufferBytes, sizeof ReplyBufferBytes) != 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &ReplyBufferBytes, sizeof ReplyBufferBytes);
    // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
    // address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(socket);
        return;
    }
    fd = socket;
    localPort = ntohs(address.sin_port);
}

FloodClient::~FloodClient()
{
    if (fd >= 0)
        ::close(fd);
}

bool FloodClient::send(quint16 port, const QByteArray &datagram) const
{
    const sockaddr_in target = loopback(port);
    while (true) {
        const ssize_t sent = ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                                      reinterpret_cast<const sockaddr *>(&target), sizeof target);
        if (sent < 0 && errno == EINTR)
            continue;
        // A datagram leaves whole or not at all; an empty one succeeds with 0.
        return sent == datagram.size();
    }
}

int FloodClient::drain(const std::function<void(const QByteArray &)> &onReply) const
{
    QByteArray buffer(MaxReplySize, Qt::Uninitialized);
    int count = 0;
    while (true) {
        const ssize_t size = ::recv(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (size < 0 && errno == EINTR)
            continue;
        // An empty queue ends the loop here, and so does a real error; size 0 is an empty datagram
        // and still counts.
        if (size < 0)
            return count;
        // The callback gets its own copy, since the next recv overwrites buffer.
        onReply(QByteArray(buffer.constData(), size));
        ++count;
    }
}

std::optional<QByteArray> FloodClient::receive(int timeoutMs) const
{
    pollfd entry { fd, POLLIN, 0 };
    // Poll gives 0 on timeout and -1 on failure, a signal included, so nothing may come back
    // before timeoutMs has passed.
    if (::poll(&entry, 1, timeoutMs) != 1)
        return std::nullopt;
    QByteArray buffer(MaxReplySize, Qt::Uninitialized);
    const ssize_t size = ::recv(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
    if (size < 0)
        return std::nullopt;
    buffer.truncate(size);
    return buffer;
}
