#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>

class QUdpSocket;
class ListenerBinding;

// Listens on one UDP port of every local IPv4 address and hands each
// datagram to datagramReceived, one at a time and in arrival order.
//
// Datagrams are read as soon as the socket reports them and handed on in
// batches of a few milliseconds per turn of the event loop: while the
// window's thread is blocked they wait in the system's queue, and while a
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
    // the window's thread is busy (a send action waiting for its reply): the
    // default of about 200 KiB holds only a few hundred small datagrams. The
    // system caps it at net.core.rmem_max.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

    explicit UdpListener(QObject *parent = nullptr);
    ~UdpListener() override;

    // Binds 0.0.0.0:port exclusively; a second listener on the port fails.
    bool listen(quint16 port);
    // Stops receiving and closes the socket; the port is free afterwards.
    void deactivate();

    bool isListening() const;
    quint16 port() const;
    QString errorString() const;
    // Datagrams dropped because they were too long or the queue was full.
    quint64 droppedCount() const { return dropped; }

signals:
    void datagramReceived(const QByteArray &data, const ListenerBinding &binding);

private:
    struct Received
    {
        QByteArray data;
        QByteArray senderIp;
        quint16 senderPort = 0;
    };

    void readPending();
    void scheduleDispatch();
    void dispatchPending();

    QUdpSocket *socket = nullptr;
    QQueue<Received> queue;
    qint64 queuedBytes = 0;
    quint64 dropped = 0;
    bool dispatchScheduled = false;
    QString lastError;
};
