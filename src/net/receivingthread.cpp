#include "receivingthread.h"

#include "socketplatform.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

namespace {

// How long one turn of this thread's loop spends reading, so that a flood
// arriving as fast as it is read still lets stop() through.
constexpr qint64 ReadBudgetMs = 10;
// Datagrams read per system call where the platform reads many at once.
constexpr int BatchSize = 64;

} // namespace

ReceivingThread::ReceivingThread(DatagramInbox *inbox, int receiveBufferBytes, int sendBufferBytes,
                                 QObject *parent)
    : QThread(parent),
      inbox(inbox),
      requestedBufferBytes(receiveBufferBytes),
      requestedSendBufferBytes(sendBufferBytes)
{
}

ReceivingThread::~ReceivingThread()
{
    stop();
}

bool ReceivingThread::bind(quint16 port)
{
    requestedPort = port;
    binding = Binding::Pending;
    start();
    std::unique_lock lock(bindingMutex);
    bindingDone.wait(lock, [this] { return binding != Binding::Pending; });
    if (binding == Binding::Bound)
        return true;
    lock.unlock();
    wait();
    return false;
}

void ReceivingThread::reportBinding(Binding result)
{
    const std::lock_guard lock(bindingMutex);
    binding = result;
    bindingDone.notify_one();
}

void ReceivingThread::stop()
{
    quit();
    wait();
}

void ReceivingThread::run()
{
    const SocketPlatform::ListeningSocket socket = SocketPlatform::openListeningSocket(
            requestedPort, requestedBufferBytes, requestedSendBufferBytes);
    if (socket.fd < 0) {
        lastError = socket.error;
        reportBinding(Binding::Failed);
        return;
    }
    // Sized and touched now, so that the first burst finds it ready: a
    // fresh buffer's page faults cost the first datagrams their room.
    slotBytes.assign(size_t(inbox->largestKept() + 1) * BatchSize, 0);
    batch.reserve(BatchSize);
    grantedBufferBytes = socket.receiveBufferBytes;
    boundPort = socket.port;
    descriptor = socket.fd;
    {
        // The event loop sleeps until a datagram arrives or stop() quits it.
        QSocketNotifier readable(socket.fd, QSocketNotifier::Read);
        connect(&readable, &QSocketNotifier::activated, &readable, [this] { readPending(); });
        reportBinding(Binding::Bound);
        exec();
    }
    SocketPlatform::closeSocket(socket.fd);
}

void ReceivingThread::readPending()
{
    // Datagrams left in the socket report themselves again next turn.
    QElapsedTimer turn;
    turn.start();
    // One byte more than the longest datagram kept: one that fills its slot
    // was longer, and is dropped whole rather than kept cut short.
    const qint64 slotSize = inbox->largestKept() + 1;
    SocketPlatform::ReceivedDatagram received[BatchSize];
    do {
        const int count = SocketPlatform::receiveDatagrams(descriptor, slotBytes.data(), slotSize, received,
                                                           BatchSize);
        if (count == 0)
            break;
        quint64 tooLong = 0;
        for (int i = 0; i < count; ++i) {
            if (received[i].size >= slotSize) {
                ++tooLong;
                continue;
            }
            batch.push_back({ QByteArray(slotBytes.data() + i * slotSize, received[i].size), received[i].ipv4,
                              received[i].port });
        }
        inbox->countDropped(tooLong);
        if (inbox->putAll(batch))
            emit datagramsWaiting();
        if (count < BatchSize)
            break;
    } while (turn.elapsed() < ReadBudgetMs);
}
