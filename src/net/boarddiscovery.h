#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

// Finds the boards on a network: one command frame to a broadcast address,
// then every reply until the time-out. A board is a sender's address and
// port; it is reported once, at its first reply, and its later replies are
// only counted. Needs the calling thread's event loop; no GUI, no output.
class BoardDiscovery : public QObject
{
    Q_OBJECT

public:
    // Asked of the system for the replies of a whole rack arriving at once;
    // it caps the size at net.core.rmem_max.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

    explicit BoardDiscovery(QObject *parent = nullptr);

    // Sends frame to destination:port from a socket bound to source (any
    // address: the system picks the card) and collects replies for
    // timeoutMs, then emits finished(). False, with errorString(), when the
    // socket cannot be bound or the frame cannot be sent; nothing follows then.
    bool start(const QHostAddress &destination, quint16 port, const QByteArray &frame, int timeoutMs,
               const QHostAddress &source = QHostAddress(QHostAddress::AnyIPv4));
    // Ends at once, without finished(); the socket is closed.
    void stop();

    bool isRunning() const { return socket.state() == QAbstractSocket::BoundState; }
    int boardCount() const { return int(boards.size()); }
    int repeatedReplies() const { return repeats; }
    quint16 localPort() const { return boundPort; }
    QString errorString() const { return lastError; }

signals:
    // roundTripMs: from the send to the reply's arrival.
    void boardFound(const QHostAddress &address, quint16 port, const QByteArray &reply,
                    double roundTripMs);
    // A further reply from a board already found.
    void repeatedReply(const QHostAddress &address, quint16 port, const QByteArray &reply);
    // A datagram that is no command frame; its sender is not taken for a board.
    void notAFrame(const QHostAddress &address, quint16 port, const QByteArray &datagram);
    // The time-out has passed; every reply that arrived in it was reported.
    void finished();

private:
    void readPending();
    void end();

    QUdpSocket socket;
    QTimer deadline;
    QElapsedTimer clock;
    QSet<quint64> boards;
    int repeats = 0;
    quint16 boundPort = 0;
    QString lastError;
};
