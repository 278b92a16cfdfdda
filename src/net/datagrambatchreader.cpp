#include "datagrambatchreader.h"

DatagramBatchReader::DatagramBatchReader(qint64 maxDatagramSize)
    : slotSize(maxDatagramSize + 1),
      // Sized and touched now, so that the first burst finds it ready: a
      // fresh buffer's page faults cost the first datagrams their room.
      slotBytes(size_t(slotSize) * BatchSize, 0)
{
}

int DatagramBatchReader::readWaiting(qintptr fd)
{
    read = SocketPlatform::receiveDatagrams(fd, slotBytes.data(), slotSize, received, BatchSize);
    return read;
}

DatagramBatchReader::Datagram DatagramBatchReader::at(int index) const
{
    const SocketPlatform::ReceivedDatagram &datagram = received[index];
    if (datagram.size >= slotSize)
        return { {}, datagram.ipv4, datagram.port, true };
    return { QByteArrayView(slotBytes.data() + index * slotSize, datagram.size), datagram.ipv4, datagram.port, false };
}
