#include "udpclient.h"

#include "hosttext.h"
#include "socketplatform.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <optional>

namespace {

std::optional<QHostAddress> resolve(const QString &host, QString *error)
{
    if (const auto literal = literalAddress(host))
        return literal;
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    *error = info.error() != QHostInfo::NoError
            ? info.errorString()
            : QStringLiteral("No IPv4 address for %1").arg(host);
    return std::nullopt;
}

} // namespace

UdpClient::UdpClient() = default;
UdpClient::~UdpClient() = default;

void UdpClient::deactivate()
{
    socket.reset();
}

void UdpClient::setBroadcastEnabled(bool enabled)
{
    broadcastEnabled = enabled;
    if (socket)
        SocketPlatform::setBroadcast(socket->socketDescriptor(), enabled);
}

quint16 UdpClient::localPort() const
{
    return socket ? socket->localPort() : 0;
}

bool UdpClient::fail(const QString &message)
{
    lastError = message;
    return false;
}

bool UdpClient::open()
{
    auto fresh = std::make_unique<QUdpSocket>();
    // Datagrams go straight to the board; asking the system for a proxy
    // costs more than the whole exchange on loopback.
    fresh->setProxy(QNetworkProxy::NoProxy);
    if (!fresh->bind(localAddress, 0))
        return fail(fresh->errorString());
    const qintptr fd = fresh->socketDescriptor();
    SocketPlatform::setBroadcast(fd, broadcastEnabled);
    SocketPlatform::enablePortUnreachableReports(fd);
    socket = std::move(fresh);
    return true;
}

bool UdpClient::send(const QString &host, qint32 port, const QByteArray &datagram)
{
    const auto address = resolve(host, &lastError);
    if (!address)
        return false;
    if (port < 0 || port > 65535)
        return fail(QStringLiteral("Port %1 out of range").arg(port));
    if (!socket && !open())
        return false;
    const qint64 written = socket->writeDatagram(datagram, *address, quint16(port));
    if (written != datagram.size())
        return fail(socket->errorString());
    return true;
}

bool UdpClient::receive(qint32 timeoutMs, Datagram *datagram)
{
    *datagram = Datagram();
    if (timeoutMs < 0)
        return fail(QStringLiteral("Negative time-out"));
    if (!socket)
        return fail(QStringLiteral("Socket not open"));

    QString error;
    switch (SocketPlatform::waitForDatagram(socket->socketDescriptor(), timeoutMs, &error)) {
    case SocketPlatform::WaitResult::TimedOut:
        return true;
    case SocketPlatform::WaitResult::Error:
        return fail(error);
    case SocketPlatform::WaitResult::Ready:
        break;
    }

    const qint64 size = socket->pendingDatagramSize();
    if (size < 0)
        return fail(socket->errorString());
    if (size > MaxDatagramSize)
        return fail(QStringLiteral("Reply of %1 bytes exceeds %2").arg(size).arg(MaxDatagramSize));

    // One spare byte so a zero-byte datagram still gets a valid buffer.
    QByteArray buffer(size + 1, Qt::Uninitialized);
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 read = socket->readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
    if (read < 0)
        return fail(socket->errorString());
    buffer.truncate(read);
    datagram->data = buffer;
    datagram->senderIp = QHostAddress(sender.toIPv4Address()).toString().toLatin1();
    datagram->senderPort = senderPort;
    return true;
}
