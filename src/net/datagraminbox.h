#pragma once

#include "datagrambatchreader.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// Datagrams read from the listener's socket and not yet handled on the
// window's thread: the one thing the window's thread and the receiving
// thread share. Bounded in bytes.
//
// Either thread reads the socket into it, one at a time, so that datagrams
// queue in arrival order whoever read them. Each read's datagrams travel
// together, their bytes back to back in one buffer, so that a read takes one
// buffer and one lock for all of them; take() locks once a batch but copies
// each datagram of a batch of several into a QByteArray of its own.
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

    // Receiving thread: reads what waits on fd, once a read of the window's
    // thread is done, and queues it. Returns true when the window's thread
    // must be told: it has taken the last datagram and has not been told
    // since.
    bool readFrom(qintptr fd);
    // Window's thread: reads what waits on fd and queues it, unless the
    // receiving thread is reading it now.
    void tryReadFrom(qintptr fd);
    // Window's thread: the oldest datagram; *more says whether others wait
    // behind it. Taking the last one makes the next readFrom() ask for the
    // window's thread again.
    std::optional<Datagram> take(bool *more);
    void clear();

    quint64 droppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    struct Entry
    {
        qint64 offset = 0;
        qint64 size = 0;
        quint32 senderIp = 0;
        quint16 senderPort = 0;
    };
    struct Batch
    {
        QByteArray bytes;
        std::vector<Entry> entries;
        qint64 cost = 0;
    };

    static qint64 cost(qint64 size);
    // With the reading lock held: queues the batch's datagrams under one
    // lock, as far as they fit, and counts the others and those too long as
    // dropped.
    bool putAll();
    void countDropped(quint64 count) { dropped.fetch_add(count, std::memory_order_relaxed); }
    // Under the lock: lets go of the batch in hand and takes the next one.
    bool takeNextBatchLocked();

    const qint64 maxBytes;
    // A standard mutex, so that ThreadSanitizer sees what it orders.
    mutable std::mutex mutex;
    std::deque<Batch> queue;
    qint64 queuedBytes = 0;
    bool takerTold = false;
    // Entry lists handed back by the window's thread for the next batches.
    std::vector<std::vector<Entry>> spareEntries;
    std::atomic<quint64> dropped { 0 };

    // Whoever reads the socket holds this, from the read until its
    // datagrams are queued; both below are that thread's meanwhile.
    std::mutex readingMutex;
    DatagramBatchReader reader;
    std::vector<Entry> nextEntries;
    // The window's thread's own: the batch it takes datagrams from.
    Batch inHand;
    size_t inHandNext = 0;
};
