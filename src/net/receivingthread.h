#pragma once

#include "datagraminbox.h"

#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <vector>

// Owns the listening socket on a thread of its own and moves every datagram
// from the system's queue, which is small on an ordinary machine, into the
// inbox while the window's thread is busy elsewhere. The socket is bound,
// read and closed on this thread only; replies go out through its
// descriptor from the window's thread.
class ReceivingThread : public QThread
{
    Q_OBJECT

public:
    // sendBufferBytes 0 leaves the system's own size.
    ReceivingThread(DatagramInbox *inbox, int receiveBufferBytes, int sendBufferBytes,
                    QObject *parent = nullptr);
    ~ReceivingThread() override;

    // Starts the thread and waits until it has bound 0.0.0.0:port
    // exclusively or failed to. On failure the thread has ended.
    bool bind(quint16 port);
    // Ends the thread, which closes the socket: the port is free on return.
    void stop();

    // Valid after a successful bind(), until stop().
    qintptr socketDescriptor() const { return descriptor; }
    quint16 port() const { return boundPort; }
    int receiveBufferBytes() const { return grantedBufferBytes; }
    QString errorString() const { return lastError; }

signals:
    // The inbox was empty and now is not: the window's thread should look.
    void datagramsWaiting();

protected:
    void run() override;

private:
    enum class Binding { Pending, Bound, Failed };

    void reportBinding(Binding result);
    void readPending();

    DatagramInbox *const inbox;
    const int requestedBufferBytes;
    const int requestedSendBufferBytes;
    quint16 requestedPort = 0;
    // The thread's answer to bind(); standard types, so that ThreadSanitizer
    // sees the hand-over of the fields below.
    std::mutex bindingMutex;
    std::condition_variable bindingDone;
    Binding binding = Binding::Pending;
    qintptr descriptor = -1;
    quint16 boundPort = 0;
    int grantedBufferBytes = 0;
    QString lastError;
    // This thread's only, kept from one read to the next.
    std::vector<char> slotBytes;
    std::vector<DatagramInbox::Datagram> batch;
};
