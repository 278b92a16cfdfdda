#pragma once

#include <QByteArray>
#include <QQueue>

#include <atomic>
#include <mutex>
#include <optional>

// Datagrams read on the receiving thread and not yet handled on the window's
// thread: the one thing the two threads share. Bounded in bytes.
class DatagramInbox
{
public:
    struct Datagram
    {
        QByteArray data;
        QByteArray senderIp;
        quint16 senderPort = 0;
    };

    DatagramInbox(qint64 maxBytes, qint64 maxDatagramSize);

    // Whether a datagram of size bytes is short enough and would still fit.
    // Only the receiving thread adds, so what fits stays fitting until it
    // puts.
    bool accepts(qint64 size) const;
    // Returns true when the window's thread must be told: it has taken the
    // last datagram and has not been told since.
    bool put(Datagram datagram);
    // The oldest datagram; *more says whether others wait behind it. Taking
    // the last one makes the next put() ask for the window's thread again.
    std::optional<Datagram> take(bool *more);
    void clear();

    qint64 largestKept() const { return maxDatagramSize; }
    void countDropped() { dropped.fetch_add(1, std::memory_order_relaxed); }
    quint64 droppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    static qint64 cost(qint64 size);

    const qint64 maxBytes;
    const qint64 maxDatagramSize;
    // A standard mutex, so that ThreadSanitizer sees what it orders.
    mutable std::mutex mutex;
    QQueue<Datagram> queue;
    qint64 queuedBytes = 0;
    bool takerTold = false;
    std::atomic<quint64> dropped { 0 };
};
