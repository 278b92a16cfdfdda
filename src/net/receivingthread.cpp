#include "receivingthread.h"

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
    // A thread the system would not start (out of threads or memory) never
    // reports; one that ran and ended has reported before it ended.
    if (binding == Binding::Pending && !isRunning()) {
        lastError = QStringLiteral("The listener's receiving thread could not be started.");
        lastBindError = SocketPlatform::BindError::Other;
        return false;
    }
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
    if (descriptor < 0) {
        wait();
        return;
    }
    SocketPlatform::endDatagramWait(datagramWait);
    wait();
    // Closed only now: until the thread has ended it may still be woken.
    SocketPlatform::closeDatagramWait(&datagramWait);
    SocketPlatform::closeSocket(descriptor);
    descriptor = -1;
}

void ReceivingThread::run()
{
    const SocketPlatform::ListeningSocket socket = SocketPlatform::openListeningSocket(
            requestedPort, requestedBufferBytes, requestedSendBufferBytes);
    if (socket.fd < 0) {
        lastError = socket.error;
        lastBindError = socket.bindError;
        reportBinding(Binding::Failed);
        return;
    }
    SocketPlatform::DatagramWait wait;
    if (!SocketPlatform::openDatagramWait(socket.fd, &wait, &lastError)) {
        lastBindError = SocketPlatform::BindError::Other;
        SocketPlatform::closeSocket(socket.fd);
        reportBinding(Binding::Failed);
        return;
    }
    grantedBufferBytes = socket.receiveBufferBytes;
    boundPort = socket.port;
    datagramWait = wait;
    descriptor = socket.fd;
    reportBinding(Binding::Bound);
    while (SocketPlatform::waitForDatagramOrEnd(wait)) {
        if (inbox->readFrom(socket.fd))
            emit datagramsWaiting();
    }
}
