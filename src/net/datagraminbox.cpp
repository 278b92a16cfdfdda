/*
 * Passes datagrams between two threads through a queue with a byte limit: putAll() appends a
 * batch, take() removes one at a time, both under the same mutex. takerTold stays true from the
 * putAll() that returns true until the queue is found or left empty, so a burst asks for one
 * wake-up, not one per batch. The taker must therefore keep taking until *more is false, or later
 * batches will not ask for it again.
 */
#include "datagraminbox.h"

DatagramInbox::DatagramInbox(qint64 maxBytes, qint64 maxDatagramSize)
    : maxBytes(maxBytes),
      maxDatagramSize(maxDatagramSize)
{
}

// Bookkeeping per queued datagram, so that empty ones count too.
qint64 DatagramInbox::cost(qint64 size)
{
    // With maxBytes 128, two empty datagrams fill the inbox; a third would make 192 and is
    // refused.
    return size + 64;
}

bool DatagramInbox::putAll(std::vector<Datagram> &batch)
{
    quint64 refused = 0;
    bool tell = false;
    {
        const std::lock_guard lock(mutex);
        for (Datagram &datagram : batch) {
            const qint64 size = datagram.data.size();
            // Tested per datagram, so a small one can still fit after a larger one in the same
            // batch was refused.
            if (size > maxDatagramSize || queuedBytes + cost(size) > maxBytes) {
                ++refused;
                continue;
            }
            queuedBytes += cost(size);
            queue.enqueue(std::move(datagram));
        }
        if (!queue.isEmpty() && !takerTold) {
            takerTold = true;
            tell = true;
        }
    }
    batch.clear();
    countDropped(refused);
    return tell;
}

std::optional<DatagramInbox::Datagram> DatagramInbox::take(bool *more)
{
    const std::lock_guard lock(mutex);
    *more = false;
    if (queue.isEmpty()) {
        takerTold = false;
        return std::nullopt;
    }
    Datagram datagram = queue.dequeue();
    queuedBytes -= cost(datagram.data.size());
    *more = !queue.isEmpty();
    if (!*more)
        takerTold = false;
    return datagram;
}

void DatagramInbox::clear()
{
    const std::lock_guard lock(mutex);
    queue.clear();
    queuedBytes = 0;
    takerTold = false;
}
