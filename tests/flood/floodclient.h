#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// A plain POSIX UDP socket on 127.0.0.1 for driving the listener from a
// thread of its own: no event loop, no Qt socket, so it measures the window
// rather than itself.
class FloodClient
{
public:
    FloodClient();
    ~FloodClient();
    FloodClient(const FloodClient &) = delete;
    FloodClient &operator=(const FloodClient &) = delete;

    bool isOpen() const { return fd >= 0; }
    quint16 port() const { return localPort; }

    bool send(quint16 port, const QByteArray &datagram) const;
    // Hands every reply already waiting to onReply without blocking;
    // returns how many there were.
    int drain(const std::function<void(const QByteArray &)> &onReply) const;
    // The next reply within timeoutMs, or nothing.
    std::optional<QByteArray> receive(int timeoutMs) const;

private:
    int fd = -1;
    quint16 localPort = 0;
};
