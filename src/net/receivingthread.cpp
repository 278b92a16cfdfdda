#include "receivingthread.h"

#include "datagraminbox.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <QVariant>

namespace {

// How long one turn of this thread's loop spends reading, so that a flood
// arriving as fast as it is read still lets stop() through.
constexpr qint64 ReadBudgetMs = 10;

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
    QUdpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress::AnyIPv4, requestedPort, QAbstractSocket::DontShareAddress)) {
        lastError = socket.errorString();
        reportBinding(Binding::Failed);
        return;
    }
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(requestedBufferBytes));
    grantedBufferBytes = socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    if (requestedSendBufferBytes > 0)
        socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, QVariant(requestedSendBufferBytes));
    boundPort = socket.localPort();
    descriptor = socket.socketDescriptor();
    connect(&socket, &QUdpSocket::readyRead, &socket, [this, &socket] { readPending(&socket); });
    reportBinding(Binding::Bound);
    exec();
}

// Reads only from the readyRead handler: QUdpSocket stops notifying for good
// if a read elsewhere empties the socket ahead of a pending notification.
void ReceivingThread::readPending(QUdpSocket *socket)
{
    // Datagrams left in the socket report themselves again next turn. At
    // least one is read whatever the clock says: a readyRead answered
    // without a read is never signalled again.
    QElapsedTimer turn;
    turn.start();
    // One byte more than the longest datagram kept: one that fills it was
    // longer, and is dropped whole rather than kept cut short. Reading into
    // it saves asking the system for each datagram's size first.
    const qint64 capacity = inbox->largestKept() + 1;
    if (buffer.size() != capacity)
        buffer = QByteArray(capacity, Qt::Uninitialized);
    while (socket->hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read = socket->readDatagram(buffer.data(), capacity, &sender, &senderPort);
        if (read < 0)
            break;
        if (read < capacity && inbox->accepts(read)) {
            DatagramInbox::Datagram received;
            received.data = QByteArray(buffer.constData(), read);
            received.senderIp = QHostAddress(sender.toIPv4Address()).toString().toLatin1();
            received.senderPort = senderPort;
            if (inbox->put(std::move(received)))
                emit datagramsWaiting();
        } else {
            inbox->countDropped();
        }
        if (turn.elapsed() >= ReadBudgetMs)
            break;
    }
}
