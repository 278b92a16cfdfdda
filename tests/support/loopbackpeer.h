#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// A plain POSIX UDP socket on 127.0.0.1, usable from any thread and without
// an event loop, so a flood or a benchmark measures the program, not itself.
// Tests with a network of their own bind it to another address of theirs.
class LoopbackPeer
{
public:
    static constexpr quint32 Loopback = 0x7f000001;

    explicit LoopbackPeer(quint32 ipv4 = Loopback);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    bool isOpen() const { return fd >= 0; }
    quint16 port() const { return localPort; }

    // To 127.0.0.1, or to an IPv4 address in host order.
    bool send(quint16 port, const QByteArray &datagram) const { return sendTo(Loopback, port, datagram); }
    bool sendTo(quint32 ipv4, quint16 port, const QByteArray &datagram) const;
    // The next datagram within timeoutMs (0: only one already waiting).
    std::optional<QByteArray> receive(int timeoutMs, quint16 *fromPort = nullptr,
                                      quint32 *fromIpv4 = nullptr) const;
    // Hands every datagram already waiting to onDatagram without blocking;
    // returns how many there were.
    int drain(const std::function<void(const QByteArray &)> &onDatagram) const;

private:
    int fd = -1;
    quint16 localPort = 0;
};
