#include "boarddiscovery.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

namespace {

constexpr int WaitMs = 5000;
const QByteArray Hello = QByteArray::fromHex("7bc87d") + "Hi Quirnel";
const QByteArray Ack = QByteArray::fromHex("7bff7d") + "ACK";

// A board's socket on a loopback address of its own (Linux and Windows
// answer the whole of 127/8).
struct FakeBoard
{
    QUdpSocket socket;
    explicit FakeBoard(const char *address, quint16 port = 0)
    {
        QVERIFY2(socket.bind(QHostAddress(QLatin1String(address)), port), qPrintable(socket.errorString()));
    }
    void reply(const QByteArray &datagram, const QNetworkDatagram &to)
    {
        QCOMPARE(socket.writeDatagram(datagram, to.senderAddress(), quint16(to.senderPort())),
                 datagram.size());
    }
};

} // namespace

class TestBoardDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void eachBoardOnceRepeatsCounted();
    void noReplyEndsAtTheTimeOut();
    void sourceThatIsNoLocalAddressFails();
};

// The frame reaches one socket; the replies come from several, as the
// answers to a broadcast do: each board once, whatever order and repeats.
void TestBoardDiscovery::eachBoardOnceRepeatsCounted()
{
    FakeBoard first("127.0.1.1");
    FakeBoard second("127.0.1.2", first.socket.localPort());
    FakeBoard third("127.0.1.3");
    BoardDiscovery discovery;
    QSignalSpy found(&discovery, &BoardDiscovery::boardFound);
    QSignalSpy repeated(&discovery, &BoardDiscovery::repeatedReply);
    QSignalSpy broken(&discovery, &BoardDiscovery::notAFrame);
    QSignalSpy finished(&discovery, &BoardDiscovery::finished);

    QVERIFY2(discovery.start(QHostAddress(QStringLiteral("127.0.1.1")), first.socket.localPort(), Hello,
                             1000),
             qPrintable(discovery.errorString()));
    QVERIFY(first.socket.waitForReadyRead(WaitMs));
    const QNetworkDatagram request = first.socket.receiveDatagram();
    QCOMPARE(request.data(), Hello);
    QCOMPARE(request.senderPort(), int(discovery.localPort()));

    first.reply(Ack, request);
    second.reply(QByteArray::fromHex("7b0b7d") + "ON", request);
    first.reply(Ack, request);
    third.reply("no frame", request);
    third.reply(QByteArray::fromHex("7b057d"), request);
    second.reply(Ack, request);

    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(found.size(), 3);
    const QList<QVariant> board = found.at(1);
    QCOMPARE(board.at(0).value<QHostAddress>(), QHostAddress(QStringLiteral("127.0.1.2")));
    QCOMPARE(board.at(1).value<quint16>(), first.socket.localPort());
    QCOMPARE(board.at(2).toByteArray(), QByteArray::fromHex("7b0b7d") + "ON");
    QVERIFY(board.at(3).toDouble() >= 0 && board.at(3).toDouble() < 1000);
    QCOMPARE(found.at(2).at(0).value<QHostAddress>(), QHostAddress(QStringLiteral("127.0.1.3")));
    QCOMPARE(repeated.size(), 2);
    QCOMPARE(discovery.repeatedReplies(), 2);
    QCOMPARE(discovery.boardCount(), 3);
    QCOMPARE(broken.size(), 1);
    QCOMPARE(broken.at(0).at(2).toByteArray(), QByteArray("no frame"));
    QVERIFY(!discovery.isRunning());
}

void TestBoardDiscovery::noReplyEndsAtTheTimeOut()
{
    FakeBoard silent("127.0.0.1");
    BoardDiscovery discovery;
    QSignalSpy finished(&discovery, &BoardDiscovery::finished);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(discovery.start(QHostAddress::LocalHost, silent.socket.localPort(), Hello, 200));
    QVERIFY(finished.wait(WaitMs));
    QVERIFY(clock.elapsed() >= 190);
    QCOMPARE(discovery.boardCount(), 0);
    QVERIFY(silent.socket.hasPendingDatagrams() || silent.socket.waitForReadyRead(WaitMs));
}

void TestBoardDiscovery::sourceThatIsNoLocalAddressFails()
{
    BoardDiscovery discovery;
    // A documentation address (TEST-NET-1) is no address of this machine:
    // the bind fails and nothing is sent.
    QVERIFY(!discovery.start(QHostAddress::LocalHost, 9, Hello, 200, QHostAddress(QStringLiteral("192.0.2.1"))));
    QVERIFY(!discovery.errorString().isEmpty());
    QVERIFY(!discovery.isRunning());
}

QTEST_GUILESS_MAIN(TestBoardDiscovery)
#include "tst_boarddiscovery.moc"
