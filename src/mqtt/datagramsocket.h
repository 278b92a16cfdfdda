#pragma once

#include "udplistener.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QSocketNotifier;

// A non-blocking UDP socket on 0.0.0.0 read on the event loop's thread, many
// datagrams per system call, each handed to the receiver with its sender.
class DatagramSocket : public QObject
{
    Q_OBJECT

public:
    // The window's limit: a longer datagram is dropped, never handled cut short.
    static constexpr qint64 MaxDatagramSize = UdpListener::MaxDatagramSize;
    using Receiver = std::function<void(const QByteArray &data, quint32 ipv4, quint16 port)>;

    explicit DatagramSocket(Receiver receiver, QObject *parent = nullptr);
    ~DatagramSocket() override;

    // Binds port (0: any free one) on bindIpv4 (host order; 0: every
    // address); false, with errorString(), when it is taken.
    bool open(quint16 port, quint32 bindIpv4 = 0);
    void close();

    bool send(const QByteArray &datagram, quint32 ipv4, quint16 port);

    quint16 port() const { return boundPort; }
    QString errorString() const { return lastError; }

signals:
    void tooLong(quint32 ipv4, quint16 port);

private:
    void readPending();

    Receiver receiver;
    qintptr descriptor = -1;
    quint16 boundPort = 0;
    QSocketNotifier *readable = nullptr;
    std::vector<char> slotBytes;
    QString lastError;
};
