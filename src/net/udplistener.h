#pragma once

#include "datagraminbox.h"
#include "listenerbinding.h"
#include "socketplatform.h"

#include <QObject>

#include <memory>

class QSocketNotifier;
class ReceivingThread;

// Listens on one UDP port of every local IPv4 address and hands each
// datagram to datagramReceived, one at a time and in arrival order.
//
// The window's thread reads the socket itself whenever its event loop
// waits, so that a request and its answer need no hand-over between
// threads. A receiving thread of its own reads it too, at once, into the
// same bounded queue, so that nothing is lost while the window's thread is
// blocked (a send action waiting for its reply). Reads take turns, so the
// queue keeps arrival order. The window's thread takes datagrams from the
// queue for a few milliseconds per turn of its event loop, so while a
// handler runs a nested loop (a modal box) the next ones are still handled.
class UdpListener : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxDatagramSize = 8192;
    // Read but not yet handled, in bytes; beyond it datagrams are dropped,
    // as the system drops them when its own queue is full.
    static constexpr qint64 MaxQueuedBytes = 8 * 1024 * 1024;
    // Asked of the system for its own queue, which holds what arrives while
    // the receiving thread waits for its turn on a busy machine. The system
    // caps it at net.core.rmem_max.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

    explicit UdpListener(QObject *parent = nullptr);
    ~UdpListener() override;

    // Binds 0.0.0.0:port exclusively; a second listener on the port fails.
    bool listen(quint16 port);
    // Stops receiving and closes the socket; the port is free afterwards.
    void deactivate();

    // The size of the system's queue asked for at the next listen(). Tests
    // ask for a small one to stand for a machine with default limits.
    void setReceiveBufferBytes(int bytes) { receiveBufferRequest = bytes; }
    // The size of the socket's send buffer asked for at the next listen();
    // 0 leaves the system's. Tests ask for a small one to meet a full buffer.
    void setSendBufferBytes(int bytes) { sendBufferRequest = bytes; }
    // What the system granted (Linux reports twice what it holds for data).
    int receiveBufferBytes() const;

    bool isListening() const;
    quint16 port() const;
    QString errorString() const;
    // Why the last listen() failed: the port in use, a permission, or other.
    SocketPlatform::BindError bindError() const { return lastBindError; }
    // Datagrams dropped because they were too long or the queue was full.
    quint64 droppedCount() const { return inbox.droppedCount(); }

signals:
    void datagramReceived(const QByteArray &data, const ListenerBinding &binding);

private:
    void readPending();
    void scheduleDispatch();
    void dispatchPending();

    DatagramInbox inbox { MaxQueuedBytes, MaxDatagramSize };
    std::unique_ptr<ReceivingThread> receiver;
    std::unique_ptr<QSocketNotifier> readable;
    // Shared with the bindings handed out, which must fail once it closes.
    std::shared_ptr<ListenerBinding::Socket> replySocket;
    bool dispatchScheduled = false;
    QString lastError;
    SocketPlatform::BindError lastBindError = SocketPlatform::BindError::None;
    int receiveBufferRequest = ReceiveBufferBytes;
    int sendBufferRequest = 0;
};
