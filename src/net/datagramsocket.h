#pragma once

#include "socketplatform.h"
#include "udplistener.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DatagramBatchReader;
class QSocketNotifier;

// A non-blocking UDP socket read on the event loop's thread, many datagrams
// per system call, each handed to the receiver with its sender: for the
// programs that answer on one thread (vantrel-cli listen, the MQTT bridge).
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
    // address), exclusively; false, with errorString() and bindError(),
    // when it cannot.
    bool open(quint16 port, quint32 bindIpv4 = 0);
    void close();

    bool send(const QByteArray &datagram, quint32 ipv4, quint16 port);

    quint16 port() const { return boundPort; }
    QString errorString() const { return lastError; }
    SocketPlatform::BindError bindError() const { return lastBindError; }

signals:
    void tooLong(quint32 ipv4, quint16 port);

private:
    void readPending();

    Receiver receiver;
    qintptr descriptor = -1;
    quint16 boundPort = 0;
    QSocketNotifier *readable = nullptr;
    std::unique_ptr<DatagramBatchReader> reader;
    QString lastError;
    SocketPlatform::BindError lastBindError = SocketPlatform::BindError::None;
};
