#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// A plain POSIX UDP socket on 127.0.0.1, usable from any thread and without
// an event loop, so a flood or a benchmark measures the program, not itself.
class LoopbackPeer
{
public:
    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    bool isOpen() const { return fd >= 0; }
    quint16 port() const { return localPort; }

    bool send(quint16 port, const QByteArray &datagram) const;
    // The next datagram within timeoutMs (0: only one already waiting).
    std::optional<QByteArray> receive(int timeoutMs, quint16 *fromPort = nullptr) const;
    // Hands every datagram already waiting to onDatagram without blocking;
    // returns how many there were.
    int drain(const std::function<void(const QByteArray &)> &onDatagram) const;

private:
    int fd = -1;
    quint16 localPort = 0;
};
