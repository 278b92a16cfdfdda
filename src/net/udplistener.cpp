#include "udplistener.h"

#include "receivingthread.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

namespace {

// How long one turn of the event loop spends handing datagrams on. Each turn
// also repaints the window: one datagram a turn would answer a flood only as
// fast as the window repaints.
constexpr qint64 DispatchBudgetMs = 5;

} // namespace

UdpListener::UdpListener(QObject *parent)
    : QObject(parent)
{
}

UdpListener::~UdpListener()
{
    deactivate();
}

bool UdpListener::listen(quint16 port)
{
    deactivate();
    auto fresh = std::make_unique<ReceivingThread>(&inbox, receiveBufferRequest, sendBufferRequest);
    // Before binding: the first datagram may arrive at once. Queued: the
    // thread says so while the window's thread may be busy.
    connect(fresh.get(), &ReceivingThread::datagramsWaiting, this, &UdpListener::dispatchPending,
            Qt::QueuedConnection);
    if (!fresh->bind(port)) {
        lastError = fresh->errorString();
        lastBindError = fresh->bindError();
        return false;
    }
    replySocket = std::make_shared<ListenerBinding::Socket>();
    replySocket->descriptor = fresh->socketDescriptor();
    replySocket->port = fresh->port();
    readable = std::make_unique<QSocketNotifier>(fresh->socketDescriptor(), QSocketNotifier::Read);
    connect(readable.get(), &QSocketNotifier::activated, this, &UdpListener::readPending);
    receiver = std::move(fresh);
    return true;
}

void UdpListener::deactivate()
{
    if (!receiver)
        return;
    readable.reset();
    // Handlers may still hold a binding inside a nested event loop.
    replySocket->descriptor = -1;
    replySocket.reset();
    receiver->stop();
    receiver.reset();
    inbox.clear();
}

int UdpListener::receiveBufferBytes() const
{
    return receiver ? receiver->receiveBufferBytes() : 0;
}

bool UdpListener::isListening() const
{
    return receiver != nullptr;
}

quint16 UdpListener::port() const
{
    return receiver ? receiver->port() : 0;
}

QString UdpListener::errorString() const
{
    return lastError;
}

void UdpListener::readPending()
{
    inbox.tryReadFrom(replySocket->descriptor);
    dispatchPending();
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
    while (alive && replySocket && turn.elapsed() < DispatchBudgetMs) {
        bool more = false;
        const auto received = inbox.take(&more);
        if (!received)
            break;
        // Queue the next turn before handling, so a handler that opens a
        // modal box does not hold up the datagrams behind this one. Taking
        // the last one instead makes the receiving thread call again.
        if (more)
            scheduleDispatch();
        const ListenerBinding binding(replySocket, received->senderIp, received->senderPort,
                                      QByteArrayLiteral("0.0.0.0"), replySocket->port);
        emit datagramReceived(received->data, binding);
    }
}
