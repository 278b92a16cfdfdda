#pragma once

#include "datagraminbox.h"
#include "socketplatform.h"

#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

// Owns the listening socket on a thread of its own, which sleeps until
// datagrams arrive and moves them from the system's queue, small on an
// ordinary machine, into the inbox: so nothing is lost while the window's
// thread is busy elsewhere (a send action waiting for its reply). The
// socket is bound and read on this thread and closed by stop(); the
// window's thread reads it too, and answers through its descriptor.
class ReceivingThread : public QThread
{
    Q_OBJECT

public:
    // sendBufferBytes 0 leaves the system's own size.
    ReceivingThread(DatagramInbox *inbox, int receiveBufferBytes, int sendBufferBytes,
                    QObject *parent = nullptr);
    ~ReceivingThread() override;

    // Starts the thread and waits until it has bound 0.0.0.0:port
    // exclusively or failed to, or could not start at all. On failure the
    // thread has ended.
    bool bind(quint16 port);
    // Ends the thread and closes the socket: the port is free on return.
    void stop();

    // Valid after a successful bind(), until stop().
    qintptr socketDescriptor() const { return descriptor; }
    quint16 port() const { return boundPort; }
    int receiveBufferBytes() const { return grantedBufferBytes; }
    QString errorString() const { return lastError; }
    // Why bind() failed, as the system told it.
    SocketPlatform::BindError bindError() const { return lastBindError; }

signals:
    // The inbox was empty and now is not: the window's thread should look.
    void datagramsWaiting();

protected:
    void run() override;

private:
    enum class Binding { Pending, Bound, Failed };

    void reportBinding(Binding result);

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
    SocketPlatform::DatagramWait datagramWait;
    quint16 boundPort = 0;
    int grantedBufferBytes = 0;
    QString lastError;
    SocketPlatform::BindError lastBindError = SocketPlatform::BindError::None;
};
