#include "datagraminbox.h"

DatagramInbox::DatagramInbox(qint64 maxBytes, qint64 maxDatagramSize)
    : maxBytes(maxBytes),
      maxDatagramSize(maxDatagramSize)
{
}

// Bookkeeping per queued datagram, so that empty ones count too.
qint64 DatagramInbox::cost(qint64 size)
{
    return size + 64;
}

bool DatagramInbox::accepts(qint64 size) const
{
    if (size < 0 || size > maxDatagramSize)
        return false;
    const std::lock_guard lock(mutex);
    return queuedBytes + cost(size) <= maxBytes;
}

bool DatagramInbox::put(Datagram datagram)
{
    const std::lock_guard lock(mutex);
    queuedBytes += cost(datagram.data.size());
    queue.enqueue(std::move(datagram));
    const bool tell = !takerTold;
    takerTold = true;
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
