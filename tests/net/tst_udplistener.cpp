#include "datagraminbox.h"
#include "listenerbinding.h"
#include "loopbackpeer.h"
#include "processstats.h"
#include "receivingthread.h"
#include "udplistener.h"

#include <QtTest>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Seen
{
    QByteArray data;
    QByteArray peerIp;
    quint16 peerPort;
    QByteArray localIp;
    quint16 localPort;
};

} // namespace

class tst_UdpListener : public QObject
{
    Q_OBJECT

private slots:
    void handsOverInOrderWithSender();
    void oversizeIsDroppedWhole();
    void answersFromItsOwnPort();
    void replyAddressText_data();
    void replyAddressText();
    void portIsExclusive();
    void deactivateFreesPortAndStopsReplies();
    void deactivateDuringFlood();
    void queueIsBoundedWhileTheWindowIsAway();
    void bindFailsWhenTheThreadCannotStart();
};

void tst_UdpListener::handsOverInOrderWithSender()
{
    UdpListener listener;
    QVERIFY(listener.listen(0));
    QList<Seen> seen;
    connect(&listener, &UdpListener::datagramReceived, this,
            [&](const QByteArray &data, const ListenerBinding &b) {
                seen.append({ data, b.peerIp(), b.peerPort(), b.localIp(), b.localPort() });
            });

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    const QList<QByteArray> sent { "{\x01}", QByteArray(), QByteArray::fromHex("7b007d00ff"),
                                   QByteArray(8192, 'm') };
    for (const QByteArray &datagram : sent)
        QCOMPARE(peer.writeDatagram(datagram, QHostAddress::LocalHost, listener.port()), datagram.size());

    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), sent.size(), 5000);
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(seen[i].data, sent[i]);
        QCOMPARE(seen[i].peerIp, QByteArray("127.0.0.1"));
        QCOMPARE(seen[i].peerPort, peer.localPort());
        QCOMPARE(seen[i].localIp, QByteArray("0.0.0.0"));
        QCOMPARE(seen[i].localPort, listener.port());
    }
}

void tst_UdpListener::oversizeIsDroppedWhole()
{
    UdpListener listener;
    QVERIFY(listener.listen(0));
    QList<QByteArray> seen;
    connect(&listener, &UdpListener::datagramReceived, this,
            [&](const QByteArray &data, const ListenerBinding &) { seen.append(data); });

    QUdpSocket peer;
    peer.writeDatagram(QByteArray(8193, 'a'), QHostAddress::LocalHost, listener.port());
    peer.writeDatagram(QByteArray(65507, 'b'), QHostAddress::LocalHost, listener.port());
    peer.writeDatagram("{\x05}next", QHostAddress::LocalHost, listener.port());

    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
    QCOMPARE(seen.first(), QByteArray("{\x05}next"));
    QCOMPARE(listener.droppedCount(), quint64(2));
}

void tst_UdpListener::answersFromItsOwnPort()
{
    UdpListener listener;
    QVERIFY(listener.listen(0));
    connect(&listener, &UdpListener::datagramReceived, this,
            [](const QByteArray &data, const ListenerBinding &b) {
                QVERIFY(b.sendTo(b.peerIp(), b.peerPort(), "re:" + data));
                // A name is never looked up.
                QVERIFY(!b.sendTo("localhost", b.peerPort(), "no"));
            });

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    peer.writeDatagram("ping", QHostAddress::LocalHost, listener.port());
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), 5000);
    QHostAddress from;
    quint16 fromPort = 0;
    QByteArray reply(16, '\0');
    reply.truncate(peer.readDatagram(reply.data(), reply.size(), &from, &fromPort));
    QCOMPARE(reply, QByteArray("re:ping"));
    QCOMPARE(fromPort, listener.port());
}

// The address text of a reply is read as the send side reads a destination:
// decimal parts only, nothing around them, never a name. Every reading of
// these texts, right or wrong, stays on 127.x.
void tst_UdpListener::replyAddressText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("sent");
    QTest::newRow("plain") << QByteArray("127.0.0.10") << true;
    QTest::newRow("leading zero, not octal") << QByteArray("127.0.0.010") << true;
    QTest::newRow("leading zeros everywhere") << QByteArray("127.000.000.010") << true;
    QTest::newRow("part over 255") << QByteArray("127.0.0.256") << false;
    QTest::newRow("short form") << QByteArray("127.10") << false;
    QTest::newRow("hex part") << QByteArray("127.0.0.0xa") << false;
    QTest::newRow("blank before") << QByteArray(" 127.0.0.10") << false;
    QTest::newRow("blank after") << QByteArray("127.0.0.10 ") << false;
    QTest::newRow("name") << QByteArray("localhost") << false;
}

void tst_UdpListener::replyAddressText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, sent);

    // Where a reply to 127.0.0.10 belongs, and where an octal reading would put it.
    QUdpSocket right;
    QVERIFY(right.bind(QHostAddress(QStringLiteral("127.0.0.10")), 0));
    QUdpSocket octal;
    QVERIFY(octal.bind(QHostAddress(QStringLiteral("127.0.0.8")), right.localPort()));
    UdpListener listener;
    QVERIFY(listener.listen(0));
    std::optional<bool> accepted;
    connect(&listener, &UdpListener::datagramReceived, this,
            [&](const QByteArray &, const ListenerBinding &b) {
                accepted = b.sendTo(text, right.localPort(), "reply");
            });
    QUdpSocket peer;
    peer.writeDatagram("x", QHostAddress::LocalHost, listener.port());
    QTRY_VERIFY_WITH_TIMEOUT(accepted.has_value(), 5000);
    QCOMPARE(*accepted, sent);
    if (sent)
        QTRY_VERIFY_WITH_TIMEOUT(right.hasPendingDatagrams(), 5000);
    else
        QTest::qWait(100);
    QCOMPARE(right.hasPendingDatagrams(), sent);
    QVERIFY(!octal.hasPendingDatagrams());
}

void tst_UdpListener::portIsExclusive()
{
    UdpListener first;
    QVERIFY(first.listen(0));
    UdpListener second;
    QVERIFY(!second.listen(first.port()));
    QVERIFY(!second.errorString().isEmpty());

    // Not even a socket that asks to share may take it.
    QUdpSocket sharing;
    QVERIFY(!sharing.bind(QHostAddress::AnyIPv4, first.port(),
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
}

void tst_UdpListener::deactivateFreesPortAndStopsReplies()
{
    UdpListener listener;
    QVERIFY(listener.listen(0));
    const quint16 port = listener.port();
    std::optional<ListenerBinding> kept;
    connect(&listener, &UdpListener::datagramReceived, this,
            [&](const QByteArray &, const ListenerBinding &b) { kept.emplace(b); });
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    peer.writeDatagram("x", QHostAddress::LocalHost, port);
    QTRY_VERIFY_WITH_TIMEOUT(kept.has_value(), 5000);

    listener.deactivate();
    QVERIFY(!listener.isListening());
    QVERIFY(!kept->sendTo("127.0.0.1", peer.localPort(), "late"));
    UdpListener again;
    QVERIFY(again.listen(port));
}

// Stopping must not wait for a flood to pause: the receiving thread then
// never finds the socket empty.
void tst_UdpListener::deactivateDuringFlood()
{
    UdpListener listener;
    QVERIFY(listener.listen(0));
    const quint16 port = listener.port();
    int handled = 0;
    connect(&listener, &UdpListener::datagramReceived, this, [&] { ++handled; });

    std::atomic<bool> flooding { true };
    std::atomic<bool> ranOut { false };
    std::thread sender([&] {
        LoopbackPeer peer;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (flooding && std::chrono::steady_clock::now() < end)
            peer.send(port, QByteArrayLiteral("{\x05}flood"));
        ranOut = flooding.load();
    });
    QTRY_VERIFY_WITH_TIMEOUT(handled > 1000, 5000);
    listener.deactivate();
    const bool stoppedDuringFlood = !ranOut;
    flooding = false;
    sender.join();
    QVERIFY2(stoppedDuringFlood, "deactivate() returned only once the flood had ended");
    UdpListener again;
    QVERIFY(again.listen(port));
}

// While the window's thread turns no event loop, only the receiving thread
// reads: what does not fit the listener's queue is dropped and counted, what
// does is handled afterwards, in order.
void tst_UdpListener::queueIsBoundedWhileTheWindowIsAway()
{
    constexpr int Size = UdpListener::MaxDatagramSize;
    constexpr int Count = int(3 * UdpListener::MaxQueuedBytes / Size / 2);
    UdpListener listener;
    QVERIFY(listener.listen(0));
    QList<int> numbers;
    connect(&listener, &UdpListener::datagramReceived, this,
            [&](const QByteArray &data, const ListenerBinding &) { numbers.append(data.left(8).toInt()); });

    LoopbackPeer peer;
    for (int i = 0; i < Count; ++i) {
        QVERIFY(peer.send(listener.port(), QByteArray::number(i).rightJustified(8, '0').leftJustified(Size, 'x')));
        // Paced, so that the system's own queue never fills.
        if (i % 32 == 31)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const qint64 systemDrops = ProcessStats::udpDrops(listener.port());
    QVERIFY(systemDrops >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(qint64(numbers.size() + listener.droppedCount()), Count - systemDrops, 10000);

    QVERIFY(listener.droppedCount() > 0);
    // The queue holds at most its bound; what the system still held when the
    // window came back is read then, on top of it.
    QVERIFY(qint64(numbers.size()) * Size <= UdpListener::MaxQueuedBytes + listener.receiveBufferBytes());
    QVERIFY(qint64(numbers.size()) * Size >= UdpListener::MaxQueuedBytes / 2);
    QVERIFY(std::is_sorted(numbers.begin(), numbers.end()));
    QCOMPARE(numbers.first(), 0);
}

void tst_UdpListener::bindFailsWhenTheThreadCannotStart()
{
    DatagramInbox inbox(UdpListener::MaxQueuedBytes, UdpListener::MaxDatagramSize);
    ReceivingThread thread(&inbox, UdpListener::ReceiveBufferBytes, 0);
    // The system refuses a thread this small as it refuses one when out of
    // threads or memory: start() returns, and the thread never runs.
    thread.setStackSize(1);
    // Qt says so in a message whose level differs between versions.
    static QtMessageHandler passOn = nullptr;
    passOn = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (!message.startsWith(QLatin1String("QThread::start")))
            passOn(type, context, message);
    });
    const bool bound = thread.bind(0);
    qInstallMessageHandler(passOn);
    QVERIFY(!bound);
    QVERIFY(!thread.errorString().isEmpty());
    QVERIFY(!thread.isRunning());

    thread.setStackSize(0);
    QVERIFY(thread.bind(0));
    QVERIFY(thread.port() != 0);
    thread.stop();
}

QTEST_GUILESS_MAIN(tst_UdpListener)
#include "tst_udplistener.moc"
