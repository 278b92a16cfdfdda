#include "datagraminbox.h"

#include <cstring>

namespace {

// Entry lists kept for reuse; more only sit idle after a burst.
constexpr size_t MaxSpareEntryLists = 4;

} // namespace

DatagramInbox::DatagramInbox(qint64 maxBytes, qint64 maxDatagramSize)
    : maxBytes(maxBytes),
      reader(maxDatagramSize)
{
    spareEntries.reserve(MaxSpareEntryLists);
}

// Bookkeeping per queued datagram, so that empty ones count too.
qint64 DatagramInbox::cost(qint64 size)
{
    // With maxBytes 128, two empty datagrams fill the inbox; a third would make 192 and is
    // refused.
    return size + 64;
}

bool DatagramInbox::readFrom(qintptr fd)
{
    const std::lock_guard reading(readingMutex);
    return reader.readWaiting(fd) > 0 && putAll();
}

void DatagramInbox::tryReadFrom(qintptr fd)
{
    // The receiving thread queues what it reads; the window's thread looks
    // at the queue next either way.
    const std::unique_lock reading(readingMutex, std::try_to_lock);
    if (reading.owns_lock() && reader.readWaiting(fd) > 0)
        putAll();
}

bool DatagramInbox::putAll()
{
    // Gathered before the lock: the window's thread never waits for a copy.
    Batch next;
    next.entries = std::move(nextEntries);
    next.entries.clear();
    next.entries.reserve(size_t(reader.count()));
    quint64 tooLong = 0;
    qint64 total = 0;
    for (int i = 0; i < reader.count(); ++i) {
        const DatagramBatchReader::Datagram datagram = reader.at(i);
        if (datagram.tooLong)
            ++tooLong;
        else
            total += datagram.bytes.size();
    }
    next.bytes = QByteArray(total, Qt::Uninitialized);
    qint64 offset = 0;
    for (int i = 0; i < reader.count(); ++i) {
        const DatagramBatchReader::Datagram datagram = reader.at(i);
        if (datagram.tooLong)
            continue;
        std::memcpy(next.bytes.data() + offset, datagram.bytes.data(), size_t(datagram.bytes.size()));
        next.entries.push_back({ offset, datagram.bytes.size(), datagram.senderIp, datagram.senderPort });
        offset += datagram.bytes.size();
    }

    quint64 refused = 0;
    bool tell = false;
    {
        const std::lock_guard lock(mutex);
        // What does not fit is dropped; a later, smaller one may still fit.
        auto kept = next.entries.begin();
        for (const Entry &e : next.entries) {
            if (queuedBytes + next.cost + cost(e.size) > maxBytes) {
                ++refused;
                continue;
            }
            next.cost += cost(e.size);
            *kept++ = e;
        }
        next.entries.erase(kept, next.entries.end());
        if (!next.entries.empty()) {
            queuedBytes += next.cost;
            queue.push_back(std::move(next));
        }
        if (!queue.empty() && !takerTold) {
            takerTold = true;
            tell = true;
        }
        if (!spareEntries.empty()) {
            nextEntries = std::move(spareEntries.back());
            spareEntries.pop_back();
        }
    }
    countDropped(tooLong + refused);
    return tell;
}

bool DatagramInbox::takeNextBatchLocked()
{
    queuedBytes -= inHand.cost;
    if (spareEntries.size() < MaxSpareEntryLists && inHand.entries.capacity() > 0)
        spareEntries.push_back(std::move(inHand.entries));
    inHand = {};
    inHandNext = 0;
    if (queue.empty())
        return false;
    inHand = std::move(queue.front());
    queue.pop_front();
    return true;
}

std::optional<DatagramInbox::Datagram> DatagramInbox::take(bool *more)
{
    *more = false;
    if (inHandNext == inHand.entries.size()) {
        const std::lock_guard lock(mutex);
        if (!takeNextBatchLocked()) {
            takerTold = false;
            return std::nullopt;
        }
    }
    const Entry &e = inHand.entries[inHandNext++];
    // A datagram that is its batch's only one takes its bytes as they are.
    Datagram datagram { e.size == inHand.bytes.size() ? inHand.bytes
                                                       : QByteArray(inHand.bytes.constData() + e.offset, e.size),
                        e.senderIp, e.senderPort };
    if (inHandNext < inHand.entries.size()) {
        *more = true;
    } else {
        const std::lock_guard lock(mutex);
        *more = takeNextBatchLocked();
        if (!*more)
            takerTold = false;
    }
    return datagram;
}

void DatagramInbox::clear()
{
    const std::lock_guard lock(mutex);
    queue.clear();
    queuedBytes = 0;
    takerTold = false;
    inHand = {};
    inHandNext = 0;
}
