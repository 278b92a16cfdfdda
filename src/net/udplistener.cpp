#include "udplistener.h"

#include "listenerbinding.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QMetaObject>
#include <QPointer>
#include <QUdpSocket>
#include <QVariant>

namespace {

// Bookkeeping per queued datagram, so that empty ones count too.
constexpr qint64 EntryOverhead = 64;

// How long one turn of the event loop spends handing datagrams on. Each turn
// also repaints the window: one datagram a turn would answer a flood only as
// fast as the window repaints.
constexpr qint64 DispatchBudgetMs = 5;
// How long one turn spends reading. Reading is cheap and keeps the system's
// queue from overflowing, so it gets the larger share; but a flood that
// arrives as fast as it is read must not keep the window from turning.
constexpr qint64 ReadBudgetMs = 10;

} // namespace

UdpListener::UdpListener(QObject *parent)
    : QObject(parent)
{
}

UdpListener::~UdpListener() = default;

bool UdpListener::listen(quint16 port)
{
    deactivate();
    auto *fresh = new QUdpSocket(this);
    fresh->setProxy(QNetworkProxy::NoProxy);
    if (!fresh->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        lastError = fresh->errorString();
        delete fresh;
        return false;
    }
    fresh->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
    socket = fresh;
    connect(socket, &QUdpSocket::readyRead, this, &UdpListener::readPending);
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

// Reads only from the readyRead handler: QUdpSocket stops notifying for good
// if a read elsewhere empties the socket ahead of a pending notification.
void UdpListener::readPending()
{
    // Datagrams left in the socket report themselves again next turn.
    QElapsedTimer turn;
    turn.start();
    while (socket && socket->hasPendingDatagrams() && turn.elapsed() < ReadBudgetMs) {
        const qint64 size = socket->pendingDatagramSize();
        const bool keep = size >= 0 && size <= MaxDatagramSize
                && queuedBytes + size + EntryOverhead <= MaxQueuedBytes;
        // Never read a datagram truncated: one that will not be kept is
        // read into a single byte and thrown away.
        Received received;
        received.data.resize(keep ? size + 1 : 1);
        QHostAddress sender;
        const qint64 read = socket->readDatagram(received.data.data(), received.data.size(),
                                                 &sender, &received.senderPort);
        if (read < 0)
            break;
        if (!keep) {
            ++dropped;
            continue;
        }
        received.data.truncate(read);
        received.senderIp = QHostAddress(sender.toIPv4Address()).toString().toLatin1();
        queuedBytes += read + EntryOverhead;
        queue.enqueue(std::move(received));
    }
    if (!queue.isEmpty())
        scheduleDispatch();
}

void UdpListener::scheduleDispatch()
{
    if (dispatchScheduled)
        return;
    dispatchScheduled = true;
    QMetaObject::invokeMethod(this, &UdpListener::dispatchPending, Qt::QueuedConnection);
}

void UdpListener::dispatchPending()
{
    dispatchScheduled = false;
    // A handler may close the window, which deletes the listener.
    const QPointer<UdpListener> alive(this);
    QElapsedTimer turn;
    turn.start();
    while (alive && socket && !queue.isEmpty() && turn.elapsed() < DispatchBudgetMs) {
        const Received received = queue.dequeue();
        queuedBytes -= received.data.size() + EntryOverhead;
        // Queue the next turn before handling, so a handler that opens a
        // modal box does not hold up the datagrams behind this one.
        if (!queue.isEmpty())
            scheduleDispatch();
        const ListenerBinding binding(socket, received.senderIp, received.senderPort,
                                      QByteArrayLiteral("0.0.0.0"), socket->localPort());
        emit datagramReceived(received.data, binding);
    }
}
