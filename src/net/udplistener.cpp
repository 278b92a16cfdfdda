#include "udplistener.h"

#include "listenerbinding.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QUdpSocket>

UdpListener::UdpListener(QObject *parent)
    : QObject(parent)
{
}

UdpListener::~UdpListener() = default;

bool UdpListener::listen(quint16 port)
{
    deactivate();
    auto *fresh = new QUdpSocket(this);
    if (!fresh->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        lastError = fresh->errorString();
        delete fresh;
        return false;
    }
    socket = fresh;
    connect(socket, &QUdpSocket::readyRead, this, &UdpListener::scheduleDispatch);
    scheduleDispatch();
    return true;
}

void UdpListener::deactivate()
{
    if (!socket)
        return;
    socket->close();
    // Handlers may still hold a binding to it inside a nested event loop.
    socket->deleteLater();
    socket = nullptr;
}

bool UdpListener::isListening() const
{
    return socket != nullptr;
}

quint16 UdpListener::port() const
{
    return socket ? socket->localPort() : 0;
}

QString UdpListener::errorString() const
{
    return lastError;
}

void UdpListener::scheduleDispatch()
{
    if (dispatchScheduled)
        return;
    dispatchScheduled = true;
    QMetaObject::invokeMethod(this, &UdpListener::dispatchOne, Qt::QueuedConnection);
}

void UdpListener::dispatchOne()
{
    dispatchScheduled = false;
    while (socket && socket->hasPendingDatagrams()) {
        const qint64 size = socket->pendingDatagramSize();
        // One spare byte so a zero-byte datagram still gets a valid buffer.
        QByteArray data(size > MaxDatagramSize || size < 0 ? 1 : size + 1, Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read = socket->readDatagram(data.data(), data.size(), &sender, &senderPort);
        if (read < 0 || size < 0 || size > MaxDatagramSize)
            continue; // oversized or unreadable: dropped without a word
        data.truncate(read);

        // Queue the next turn before handling, so a handler that opens a modal
        // box does not hold up the datagrams behind this one.
        if (socket->hasPendingDatagrams())
            scheduleDispatch();
        const ListenerBinding binding(socket, QHostAddress(sender.toIPv4Address()).toString().toLatin1(),
                                      senderPort, QByteArrayLiteral("0.0.0.0"), socket->localPort());
        emit datagramReceived(data, binding);
        return;
    }
}
