#include "boarddiscovery.h"

#include "commandframe.h"
#include "socketplatform.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>

namespace {

quint64 boardKey(const QHostAddress &address, quint16 port)
{
    return (quint64(address.toIPv4Address()) << 16) | port;
}

} // namespace

BoardDiscovery::BoardDiscovery(QObject *parent)
    : QObject(parent)
{
    deadline.setSingleShot(true);
    // A coarse timer may end up to 5 % early, before a slow board's reply.
    deadline.setTimerType(Qt::PreciseTimer);
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QUdpSocket::readyRead, this, &BoardDiscovery::readPending);
    connect(&deadline, &QTimer::timeout, this, &BoardDiscovery::end);
}

bool BoardDiscovery::start(const QHostAddress &destination, quint16 port, const QByteArray &frame,
                           int timeoutMs, const QHostAddress &source)
{
    stop();
    boards.clear();
    repeats = 0;
    if (!socket.bind(source, 0)) {
        lastError = socket.errorString();
        return false;
    }
    boundPort = socket.localPort();
    const qintptr fd = socket.socketDescriptor();
    SocketPlatform::setBroadcast(fd, true);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
    clock.start();
    if (socket.writeDatagram(frame, destination, port) != frame.size()) {
        lastError = socket.errorString();
        stop();
        return false;
    }
    deadline.start(timeoutMs);
    return true;
}

void BoardDiscovery::stop()
{
    deadline.stop();
    socket.close();
}

void BoardDiscovery::readPending()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        const double roundTripMs = clock.nsecsElapsed() / 1e6;
        const QHostAddress sender(datagram.senderAddress().toIPv4Address());
        const auto senderPort = quint16(datagram.senderPort());
        const QByteArray data = datagram.data();
        if (!CommandFrame::isFrame(data)) {
            emit notAFrame(sender, senderPort, data);
            continue;
        }
        const quint64 key = boardKey(sender, senderPort);
        if (boards.contains(key)) {
            ++repeats;
            emit repeatedReply(sender, senderPort, data);
            continue;
        }
        boards.insert(key);
        emit boardFound(sender, senderPort, data, roundTripMs);
    }
}

void BoardDiscovery::end()
{
    // What arrived just before the time-out is still in it.
    readPending();
    socket.close();
    emit finished();
}
