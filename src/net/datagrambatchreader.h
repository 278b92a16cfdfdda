#pragma once

#include "socketplatform.h"

#include <QByteArrayView>

#include <vector>

// Reads the datagrams waiting on a socket, many per system call where the
// platform can, into one buffer it keeps: a slot per datagram, one byte
// longer than the longest kept, so a datagram that fills its slot was longer
// and is told apart as too long instead of kept cut short.
class DatagramBatchReader
{
public:
    static constexpr int BatchSize = 64;

    struct Datagram
    {
        QByteArrayView bytes; // into the reader's buffer, until the next read
        quint32 senderIp = 0; // host order
        quint16 senderPort = 0;
        bool tooLong = false; // then bytes is empty
    };

    explicit DatagramBatchReader(qint64 maxDatagramSize);

    // What waits on fd, without blocking; 0 when nothing does.
    int readWaiting(qintptr fd);

    int count() const { return read; }
    Datagram at(int index) const;

private:
    const qint64 slotSize;
    std::vector<char> slotBytes;
    SocketPlatform::ReceivedDatagram received[BatchSize];
    int read = 0;
};
