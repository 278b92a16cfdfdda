#pragma once

#include "loopbackpeer.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A stand-in for the board: a UDP socket on 127.0.0.1 (or another address of
// the test's own) served by its own thread, answering each request as the
// test's responder says. A second socket lets a reply come from a port other
// than the one asked.
class FakeBoard
{
public:
    struct Reply
    {
        QByteArray bytes;
        bool fromOtherPort = false;
    };
    using Responder = std::function<std::vector<Reply>(const QByteArray &request)>;

    explicit FakeBoard(Responder responder = {}, quint32 ipv4 = LoopbackPeer::Loopback);
    ~FakeBoard();
    FakeBoard(const FakeBoard &) = delete;
    FakeBoard &operator=(const FakeBoard &) = delete;

    quint16 port() const { return mainSocket.port(); }
    quint16 otherPort() const { return secondSocket.port(); }

    QList<QByteArray> received() const;
    // When each request arrived, in ms since the board started.
    QList<qint64> arrivalTimes() const;
    // Waits until at least count requests arrived; bounded by timeoutMs.
    bool waitForRequests(int count, int timeoutMs) const;

    // Sends from the board's main socket, as the board's own command.
    bool sendTo(quint16 port, const QByteArray &datagram) const;

private:
    void serve();

    Responder responder;
    LoopbackPeer mainSocket;
    LoopbackPeer secondSocket;
    std::atomic<bool> stopping { false };
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    QList<QByteArray> requests;
    QList<qint64> arrivals;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::thread worker;
};
