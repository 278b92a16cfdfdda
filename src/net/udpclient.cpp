#include "udpclient.h"

#include "hostlookup.h"
#include "hosttext.h"
#include "socketplatform.h"

#include <QNetworkProxy>
#include <QUdpSocket>

UdpClient::UdpClient() = default;
UdpClient::~UdpClient() = default;

void UdpClient::deactivate()
{
    socket.reset();
}

void UdpClient::setBroadcastEnabled(bool enabled)
{
    // Remembered even without a socket, because open() applies it to each new one.
    broadcastEnabled = enabled;
    if (socket)
        SocketPlatform::setBroadcast(socket->socketDescriptor(), enabled);
}

quint16 UdpClient::localPort() const
{
    return socket ? socket->localPort() : 0;
}

qint64 UdpClient::nsecsSinceSend() const
{
    return sentClock.isValid() ? sentClock.nsecsElapsed() : -1;
}

bool UdpClient::fail(SendFailure failure)
{
    lastFailure = std::move(failure);
    return false;
}

bool UdpClient::failAtDestination(SendFailure::Kind kind, const QString &systemMessage, qint64 size)
{
    SendFailure failure;
    failure.kind = kind;
    failure.size = size;
    failure.host = lastDestination.host;
    failure.address = addressText(lastDestination.address);
    failure.port = lastDestination.port;
    failure.systemMessage = systemMessage;
    return fail(failure);
}

bool UdpClient::failFromSocket(qint64 size)
{
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return failAtDestination(SendFailure::Kind::DestinationRefused, socket->errorString(), size);
    case QAbstractSocket::DatagramTooLargeError:
        return failAtDestination(SendFailure::Kind::DatagramTooLong, socket->errorString(), size);
    default:
        return failAtDestination(SendFailure::Kind::SystemError, socket->errorString(), size);
    }
}

bool UdpClient::open()
{
    auto fresh = std::make_unique<QUdpSocket>();
    // Datagrams go straight to the board; asking the system for a proxy
    // costs more than the whole exchange on loopback.
    fresh->setProxy(QNetworkProxy::NoProxy);
    if (!fresh->bind(localAddress, 0)) {
        SendFailure failure;
        failure.kind = SendFailure::Kind::SystemError;
        failure.systemMessage = fresh->errorString();
        return fail(failure);
    }
    const qintptr fd = fresh->socketDescriptor();
    SocketPlatform::setBroadcast(fd, broadcastEnabled);
    SocketPlatform::enablePortUnreachableReports(fd);
    socket = std::move(fresh);
    return true;
}

bool UdpClient::resolve(const QString &host, qint32 port, Destination *destination)
{
    // The port first: a wrong one needs no look-up to be told.
    if (port < 0 || port > MaxPort) {
        SendFailure failure;
        failure.kind = SendFailure::Kind::PortOutOfRange;
        failure.host = host;
        failure.port = port;
        return fail(failure);
    }
    SendFailure failure;
    const auto address = resolveHost(host, &failure);
    if (!address)
        return fail(failure);
    *destination = { host, *address, quint16(port) };
    return true;
}

bool UdpClient::send(const QString &host, qint32 port, const QByteArray &datagram)
{
    Destination destination;
    return resolve(host, port, &destination) && send(destination, datagram);
}

bool UdpClient::send(const Destination &destination, const QByteArray &datagram)
{
    lastDestination = destination;
    if (datagram.size() > MaxIPv4Payload)
        return failAtDestination(SendFailure::Kind::DatagramTooLong, QString(), datagram.size());
    if (!socket && !open())
        return false;
    sentClock.start();
    const qint64 written = socket->writeDatagram(datagram, destination.address, destination.port);
    if (written != datagram.size())
        return failFromSocket(datagram.size());
    return true;
}

bool UdpClient::receive(qint32 timeoutMs, Datagram *datagram)
{
    *datagram = Datagram();
    if (timeoutMs < 0) {
        SendFailure failure;
        failure.kind = SendFailure::Kind::TimeoutNegative;
        failure.value = QString::number(timeoutMs);
        return fail(failure);
    }
    if (!socket) {
        SendFailure failure;
        failure.kind = SendFailure::Kind::SystemError;
        failure.systemMessage = QStringLiteral("Nothing was sent, so no reply can come.");
        return fail(failure);
    }

    QString error;
    const SocketPlatform::WaitResult waited =
            SocketPlatform::waitForDatagram(socket->socketDescriptor(), timeoutMs, &error);
    if (waited == SocketPlatform::WaitResult::TimedOut)
        return true;
    if (waited != SocketPlatform::WaitResult::Ready) {
        return failAtDestination(waited == SocketPlatform::WaitResult::Refused
                                         ? SendFailure::Kind::DestinationRefused
                                         : SendFailure::Kind::SystemError,
                                 error);
    }

    const qint64 size = socket->pendingDatagramSize();
    if (size < 0)
        return failFromSocket();
    if (size > MaxDatagramSize)
        return failAtDestination(SendFailure::Kind::ReplyTooLong, QString(), size);

    // One spare byte so a zero-byte datagram still gets a valid buffer.
    QByteArray buffer(size + 1, Qt::Uninitialized);
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 read = socket->readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
    const qint64 roundTripNs = sentClock.nsecsElapsed();
    if (read < 0)
        return failFromSocket();
    buffer.truncate(read);
    datagram->data = buffer;
    datagram->senderIp = dottedDecimalText(sender.toIPv4Address());
    datagram->senderPort = senderPort;
    datagram->roundTripNs = roundTripNs;
    return true;
}
