#pragma once

#include <QByteArray>
#include <QQueue>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

// Datagrams read on the receiving thread and not yet handled on the window's
// thread: the one thing the two threads share. Bounded in bytes.
class DatagramInbox
{
public:
    struct Datagram
    {
        QByteArray data;
        quint32 senderIp = 0; // host order
        quint16 senderPort = 0;
    };

    DatagramInbox(qint64 maxBytes, qint64 maxDatagramSize);

    // Queues the batch's datagrams in order under one lock, as far as they
    // fit, counts the others as dropped, and leaves the batch empty. Returns
    // true when the window's thread must be told: it has taken the last
    // datagram and has not been told since.
    bool putAll(std::vector<Datagram> &batch);
    // The oldest datagram; *more says whether others wait behind it. Taking
    // the last one makes the next put() ask for the window's thread again.
    std::optional<Datagram> take(bool *more);
    void clear();

    qint64 largestKept() const { return maxDatagramSize; }
    void countDropped(quint64 count) { dropped.fetch_add(count, std::memory_order_relaxed); }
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
