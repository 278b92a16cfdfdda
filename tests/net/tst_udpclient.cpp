#include "fakeboard.h"
#include "udpclient.h"

#include <QtTest>
#include <QUdpSocket>

#include <future>
#include <thread>

namespace {

FakeBoard::Responder answerWith(const QByteArray &bytes, bool fromOtherPort = false)
{
    return [=](const QByteArray &) {
        return std::vector<FakeBoard::Reply> { { bytes, fromOtherPort } };
    };
}

// A loopback port that nobody listens on: bound once, then released.
quint16 closedPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 port = probe.localPort();
    probe.close();
    return port;
}

} // namespace

class tst_UdpClient : public QObject
{
    Q_OBJECT

private slots:
    void replyReturnsBytesAndSender_data();
    void replyReturnsBytesAndSender();
    void silenceIsEmpty();
    void timeoutZeroTakesOnlyWaiting();
    void receiveFailures_data();
    void receiveFailures();
    void closedPortIsReported();
    void roundTripCountsFromTheSend();
    void sendFailures_data();
    void sendFailures();
    void deactivateDropsCollected();
    void socketServesUntilDeactivated();
};

void tst_UdpClient::replyReturnsBytesAndSender_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("dotted") << "127.0.0.1" << QByteArray::fromHex("7b0b7d") + "ON";
    QTest::newRow("localhost any case") << "LocalHost" << QByteArray("ack");
    QTest::newRow("all byte values") << "127.0.0.1" << QByteArray::fromHex("00017b7d80ff");
    QTest::newRow("largest allowed") << "127.0.0.1" << QByteArray(UdpClient::MaxDatagramSize, 'z');
}

void tst_UdpClient::replyReturnsBytesAndSender()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, reply);

    FakeBoard board(answerWith(reply));
    UdpClient client;
    const QByteArray request = QByteArray::fromHex("7bc87d00ff");
    QVERIFY(client.send(host, board.port(), request));
    UdpClient::Datagram received;
    QVERIFY(client.receive(2000, &received));
    QCOMPARE(received.data, reply);
    QCOMPARE(received.senderIp, QByteArray("127.0.0.1"));
    QCOMPARE(received.senderPort, board.port());
    QVERIFY(board.waitForRequests(1, 2000));
    QCOMPARE(board.received().first(), request);
}

void tst_UdpClient::silenceIsEmpty()
{
    FakeBoard board;
    UdpClient client;
    QVERIFY(client.send("127.0.0.1", board.port(), "{x}"));
    UdpClient::Datagram received;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.receive(150, &received));
    QVERIFY(received.data.isEmpty());
    QVERIFY(clock.elapsed() >= 140);
}

void tst_UdpClient::timeoutZeroTakesOnlyWaiting()
{
    // The board holds its answer until the first look is done: on its own
    // thread it could otherwise answer before the client looks.
    std::promise<void> answerNow;
    const std::shared_future<void> mayAnswer = answerNow.get_future().share();
    const FakeBoard::Responder late = answerWith("late");
    FakeBoard board([&late, mayAnswer](const QByteArray &request) {
        mayAnswer.wait_for(std::chrono::seconds(5));
        return late(request);
    });
    UdpClient client;
    QVERIFY(client.send("127.0.0.1", board.port(), "{x}"));
    UdpClient::Datagram received;
    const bool looked = client.receive(0, &received);
    answerNow.set_value();
    QVERIFY(looked);
    QVERIFY(received.data.isEmpty());

    // The board answers before it records the request, and loopback delivers
    // at once: the reply is waiting now, and a zero time-out takes it.
    QVERIFY(board.waitForRequests(1, 2000));
    QVERIFY(client.receive(0, &received));
    QCOMPARE(received.data, QByteArray("late"));
}

void tst_UdpClient::receiveFailures_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("size");

    const int ok = int(SendFailure::Kind::None);
    const int tooLong = int(SendFailure::Kind::ReplyTooLong);
    QTest::newRow("negative time-out") << QByteArray("x") << -1 << int(SendFailure::Kind::TimeoutNegative)
                                       << qint64(-1);
    QTest::newRow("one byte too long") << QByteArray(UdpClient::MaxDatagramSize + 1, 'z') << 2000 << tooLong
                                       << qint64(UdpClient::MaxDatagramSize + 1);
    QTest::newRow("largest datagram") << QByteArray(UdpClient::MaxIPv4Payload, 'z') << 2000 << tooLong
                                      << qint64(UdpClient::MaxIPv4Payload);
    QTest::newRow("zero bytes is empty") << QByteArray() << 5000 << ok << qint64(-1);
}

void tst_UdpClient::receiveFailures()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, timeout);
    QFETCH(int, kind);
    QFETCH(qint64, size);
    const bool ok = kind == int(SendFailure::Kind::None);

    FakeBoard board(answerWith(reply));
    UdpClient client;
    QVERIFY(client.send("127.0.0.1", board.port(), "{x}"));
    QVERIFY(board.waitForRequests(1, 2000));
    UdpClient::Datagram received;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.receive(timeout, &received), ok);
    QVERIFY(received.data.isEmpty());
    // An empty datagram ends the wait at once.
    QVERIFY(clock.elapsed() < 2000);
    if (!ok) {
        QCOMPARE(int(client.failure().kind), kind);
        QCOMPARE(client.failure().size, size);
        QVERIFY(!client.errorString().isEmpty());
    }
}

void tst_UdpClient::closedPortIsReported()
{
    UdpClient client;
    const quint16 port = closedPort();
    QVERIFY(client.send("127.0.0.1", port, "{x}"));
    UdpClient::Datagram received;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!client.receive(3000, &received));
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(int(client.failure().kind), int(SendFailure::Kind::DestinationRefused));
    QVERIFY(!client.failure().systemMessage.isEmpty());
    QCOMPARE(client.failure().port, qint64(port));
    QCOMPARE(client.failure().address, QStringLiteral("127.0.0.1"));
}

// From the datagram going out to the reply being read, whenever the wait
// for it starts; never what came before the send.
void tst_UdpClient::roundTripCountsFromTheSend()
{
    FakeBoard board(answerWith("{\x0b}ON"));
    UdpClient client;
    UdpClient::Destination destination;
    QVERIFY(client.resolve("127.0.0.1", board.port(), &destination));
    QTest::qSleep(100);
    QElapsedTimer sinceSend;
    sinceSend.start();
    QVERIFY(client.send(destination, "{\x0b}ON"));
    QVERIFY(board.waitForRequests(1, 2000));
    QTest::qSleep(50);
    UdpClient::Datagram received;
    QVERIFY(client.receive(2000, &received));
    const qint64 outerNs = sinceSend.nsecsElapsed();
    QCOMPARE(received.data, QByteArray("{\x0b}ON"));
    QVERIFY2(received.roundTripNs >= 50 * 1000000 && received.roundTripNs <= outerNs,
             qPrintable(QString::number(received.roundTripNs)));
    QVERIFY(client.nsecsSinceSend() >= received.roundTripNs);

    // Nothing arrived: no round trip.
    QVERIFY(client.receive(0, &received));
    QCOMPARE(received.roundTripNs, qint64(-1));
}

void tst_UdpClient::sendFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("kind");

    using Kind = SendFailure::Kind;
    QTest::newRow("port too high") << "127.0.0.1" << 70000 << 3 << int(Kind::PortOutOfRange);
    QTest::newRow("negative port") << "127.0.0.1" << -1 << 3 << int(Kind::PortOutOfRange);
    QTest::newRow("no host name") << "" << 33334 << 3 << int(Kind::NoHost);
    // Both name 127.0.0.1 to the resolver: a look-up would send there.
    QTest::newRow("octal short form") << "0177.1" << 33334 << 3 << int(Kind::NumericHostText);
    QTest::newRow("hex short form") << "0x7f.1" << 33334 << 3 << int(Kind::NumericHostText);
    QTest::newRow("beyond one byte") << QString::fromUtf8("\u0661.0.0.127") << 33334 << 3 << int(Kind::HostNotOneByte);
    QTest::newRow("one byte over a datagram") << "127.0.0.1" << 33334 << UdpClient::MaxIPv4Payload + 1
                                             << int(Kind::DatagramTooLong);
}

void tst_UdpClient::sendFailures()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, size);
    QFETCH(int, kind);

    UdpClient client;
    QVERIFY(!client.send(host, port, QByteArray(size, 'x')));
    QCOMPARE(int(client.failure().kind), kind);
    QCOMPARE(client.failure().host, host);
    QVERIFY(!client.errorString().isEmpty());
}

void tst_UdpClient::deactivateDropsCollected()
{
    FakeBoard board(answerWith("stale"));
    UdpClient client;
    QVERIFY(client.send("127.0.0.1", board.port(), "{x}"));
    QVERIFY(board.waitForRequests(1, 2000));
    QTest::qWait(50);

    client.deactivate();
    QVERIFY(!client.isOpen());
    FakeBoard silent;
    QVERIFY(client.send("127.0.0.1", silent.port(), "{y}"));
    UdpClient::Datagram received;
    QVERIFY(client.receive(100, &received));
    QVERIFY(received.data.isEmpty());
}

void tst_UdpClient::socketServesUntilDeactivated()
{
    FakeBoard board;
    UdpClient client;
    QVERIFY(client.send("127.0.0.1", board.port(), "{x}"));
    const quint16 first = client.localPort();
    // The same socket serves until deactivated.
    QVERIFY(client.send("127.0.0.1", board.port(), "{x}"));
    QCOMPARE(client.localPort(), first);
    QVERIFY(first != 0);
}

QTEST_GUILESS_MAIN(tst_UdpClient)
#include "tst_udpclient.moc"
