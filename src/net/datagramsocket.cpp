#include "datagramsocket.h"

#include "datagrambatchreader.h"

#include <QSocketNotifier>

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
    // As large a queue as the window's listener asks for: what arrives while
    // the thread is busy elsewhere waits there.
    const SocketPlatform::ListeningSocket socket =
            SocketPlatform::openListeningSocket(port, UdpListener::ReceiveBufferBytes, 0, bindIpv4);
    if (socket.fd < 0) {
        lastError = socket.error;
        lastBindError = socket.bindError;
        return false;
    }
    descriptor = socket.fd;
    boundPort = socket.port;
    reader = std::make_unique<DatagramBatchReader>(MaxDatagramSize);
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
    reader.reset();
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
    // after the timers and the other sockets have had theirs.
    const int count = reader->readWaiting(descriptor);
    for (int i = 0; i < count && descriptor >= 0; ++i) {
        const DatagramBatchReader::Datagram datagram = reader->at(i);
        if (datagram.tooLong)
            emit tooLong(datagram.senderIp, datagram.senderPort);
        else
            receiver(datagram.bytes.toByteArray(), datagram.senderIp, datagram.senderPort);
    }
}
