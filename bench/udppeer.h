#pragma once

#include <QByteArray>

#include <optional>

// A plain POSIX UDP socket on 127.0.0.1, usable from any thread: the client
// side of every benchmark and the bare reference's own socket.
class UdpPeer
{
public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    bool isOpen() const { return fd >= 0; }
    quint16 port() const { return localPort; }

    bool send(quint16 port, const QByteArray &datagram) const;
    // The next datagram within timeoutMs (0: only one already waiting).
    std::optional<QByteArray> receive(int timeoutMs, quint16 *fromPort = nullptr) const;

private:
    int fd = -1;
    quint16 localPort = 0;
};
