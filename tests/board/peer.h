#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QStringList>
#include <QUdpSocket>
#include <QtTest>

// What the simulator's suites share: its arguments to listen on loopback,
// and a test socket there as the tool.

inline const QHostAddress Loopback(QHostAddress::LocalHost);
constexpr int WaitMs = 5000;

inline QStringList onLoopback(QStringList arguments = {})
{
    return QStringList { QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QStringLiteral("0") }
            + arguments;
}

// A socket on 127.0.0.1 playing the tool's side.
struct Peer
{
    QUdpSocket socket;

    Peer() { QVERIFY(socket.bind(Loopback, 0, QAbstractSocket::DontShareAddress)); }
    quint16 port() const { return socket.localPort(); }
    QByteArray prefix(const char *direction) const
    {
        return QByteArray(direction) + " 127.0.0.1:" + QByteArray::number(port()) + '\t';
    }
    bool send(const QByteArray &datagram, quint16 port)
    {
        return socket.writeDatagram(datagram, Loopback, port) == datagram.size();
    }
    QNetworkDatagram receive()
    {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(WaitMs))
            return {};
        return socket.receiveDatagram();
    }
};
