#include "datagramsocket.h"

#include "socketplatform.h"

#include <QSocketNotifier>

namespace {

// Datagrams read per system call where the platform reads many at once.
constexpr int BatchSize = 64;

} // namespace

DatagramSocket::DatagramSocket(Receiver receiver, QObject *parent)
    : QObject(parent),
      receiver(std::move(receiver))
{
}

DatagramSocket::~DatagramSocket()
{
    close();
}

bool DatagramSocket::open(quint16 port, quint32 bindIpv4)
{
    close();
    // As large a queue as the listener asks for: replies of many boards may
    // arrive while the thread is busy elsewhere.
    const SocketPlatform::ListeningSocket socket =
            SocketPlatform::openListeningSocket(port, UdpListener::ReceiveBufferBytes, 0, bindIpv4);
    if (socket.fd < 0) {
        lastError = socket.error;
        return false;
    }
    descriptor = socket.fd;
    boundPort = socket.port;
    // One byte more than the longest datagram kept shows one that was longer.
    slotBytes.assign(size_t(MaxDatagramSize + 1) * BatchSize, 0);
    readable = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, &DatagramSocket::readPending);
    return true;
}

void DatagramSocket::close()
{
    if (descriptor < 0)
        return;
    delete readable;
    readable = nullptr;
    SocketPlatform::closeSocket(descriptor);
    descriptor = -1;
    slotBytes.clear();
    slotBytes.shrink_to_fit();
}

bool DatagramSocket::send(const QByteArray &datagram, quint32 ipv4, quint16 port)
{
    if (descriptor < 0)
        return false;
    return SocketPlatform::sendDatagram(descriptor, datagram, ipv4, port);
}

void DatagramSocket::readPending()
{
    // What is left reports itself again on the next turn of the event loop,
    // after the timers and the broker's socket have had theirs.
    const qint64 slotSize = MaxDatagramSize + 1;
    SocketPlatform::ReceivedDatagram received[BatchSize];
    const int count = SocketPlatform::receiveDatagrams(descriptor, slotBytes.data(), slotSize, received, BatchSize);
    for (int i = 0; i < count && descriptor >= 0; ++i) {
        if (received[i].size >= slotSize) {
            emit tooLong(received[i].ipv4, received[i].port);
            continue;
        }
        receiver(QByteArray(slotBytes.data() + i * slotSize, received[i].size), received[i].ipv4, received[i].port);
    }
}
