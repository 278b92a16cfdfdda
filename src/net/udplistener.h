#pragma once

#include <QObject>

class QUdpSocket;
class ListenerBinding;

// Listens on one UDP port of every local IPv4 address and hands each
// datagram to datagramReceived, one at a time and in arrival order.
//
// Datagrams are taken off the socket one per turn of the event loop: while
// the window's thread is blocked they wait in the system's queue, and while a
// handler runs a nested loop (a modal box) the next ones are still handled.
class UdpListener : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxDatagramSize = 8192;

    explicit UdpListener(QObject *parent = nullptr);
    ~UdpListener() override;

    // Binds 0.0.0.0:port exclusively; a second listener on the port fails.
    bool listen(quint16 port);
    // Stops receiving and closes the socket; the port is free afterwards.
    void deactivate();

    bool isListening() const;
    quint16 port() const;
    QString errorString() const;

signals:
    void datagramReceived(const QByteArray &data, const ListenerBinding &binding);

private:
    void scheduleDispatch();
    void dispatchOne();

    QUdpSocket *socket = nullptr;
    bool dispatchScheduled = false;
    QString lastError;
};
