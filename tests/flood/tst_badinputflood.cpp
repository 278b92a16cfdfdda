#include "loopbackpeer.h"
#include "formcontrols.h"
#include "messageboxcatcher.h"
#include "numberedframes.h"
#include "processstats.h"
#include "testmain.h"
#include "udplistener.h"
#include "waitinloop.h"

#include <QRandomGenerator>

#include <atomic>
#include <thread>

namespace {

QString brokenText(quint16 port)
{
    return QStringLiteral("Broken UDP-Message received from: 127.0.0.1:%1").arg(port);
}

} // namespace

class tst_BadInputFlood : public QObject
{
    Q_OBJECT

private slots:
    void nonFramesBetweenCommands_data();
    void nonFramesBetweenCommands();
    void oversizeAndRandomDatagrams();
};

void tst_BadInputFlood::nonFramesBetweenCommands_data()
{
    QTest::addColumn<bool>("holdBoxes");
    QTest::newRow("boxes left open") << true;
    QTest::newRow("boxes closed as they come") << false;
}

// Bursts of non-frames from several ports, each followed by a good command
// that the sender waits for: the bursts never outgrow the socket's buffer,
// so every good command must be answered.
void tst_BadInputFlood::nonFramesBetweenCommands()
{
    QFETCH(bool, holdBoxes);
    constexpr int Rounds = 100;
    constexpr int BurstSize = 50;
    constexpr int Senders = 5;

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    MessageBoxCatcher boxes;
    boxes.setHolding(holdBoxes);
    const quint16 port = form.listenPort();
    std::vector<std::unique_ptr<LoopbackPeer>> garbage;
    QStringList allowedTexts;
    for (int i = 0; i < Senders; ++i) {
        garbage.push_back(std::make_unique<LoopbackPeer>());
        QVERIFY(garbage.back()->isOpen());
        allowedTexts.append(brokenText(garbage.back()->port()));
    }
    LoopbackPeer good;
    const QList<QByteArray> shapes { "", "{", "{x", "{x]", "ab}cd", "garbage", "}\x01{",
                                     QByteArray(300, '\xff'), QByteArray::fromHex("7d007d") };

    std::atomic<int> answered { 0 };
    std::atomic<int> garbageSent { 0 };
    std::atomic<bool> finished { false };
    std::thread sender([&] {
        int shape = 0;
        for (int round = 0; round < Rounds; ++round) {
            for (int i = 0; i < BurstSize; ++i) {
                if (garbage[i % Senders]->send(port, shapes[shape++ % shapes.size()]))
                    ++garbageSent;
            }
            const QByteArray command = numbered(5, round);
            if (!good.send(port, command))
                continue;
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < 3000) {
                const auto reply = good.receive(50);
                if (reply && *reply == frame(255, "ACK")) {
                    ++answered;
                    break;
                }
            }
        }
        finished = true;
    });

    int maxOpen = 0;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        maxOpen = qMax(maxOpen, boxes.openCount());
        if (finished)
            boxes.setHolding(false);
    });
    watcher.start(1);
    const bool done = waitInLoop([&] { return finished && boxes.openCount() == 0; }, 60000);
    watcher.stop();
    sender.join();
    QVERIFY(done);
    qInfo("%d non-frames, %d of %d commands answered, %lld boxes shown, at most %d open",
          garbageSent.load(), answered.load(), Rounds, qint64(boxes.texts().size()), maxOpen);

    QCOMPARE(garbageSent.load(), Rounds * BurstSize);
    QCOMPARE(answered.load(), Rounds);
    QCOMPARE(logLines(c.boardCommandLog).size(), Rounds);
    QCOMPARE(logLines(c.answerLog).size(), Rounds);
    QVERIFY(!boxes.texts().isEmpty());
    for (const QString &text : boxes.texts())
        QVERIFY2(allowedTexts.contains(text), qPrintable(text));
    if (holdBoxes) {
        QCOMPARE(maxOpen, TForm1::MaxBrokenMessageBoxes);
        QCOMPARE(boxes.texts().size(), TForm1::MaxBrokenMessageBoxes);
    } else {
        QVERIFY(maxOpen <= TForm1::MaxBrokenMessageBoxes);
    }
    // Still listening afterwards.
    QVERIFY(good.send(port, frame(1)));
    QCOMPARE(awaitReply(good, 5000), frame(11, "ON"));
}

// Largest IPv4 UDP datagrams and random ones: over the listener's limit they
// are dropped unread, frames are answered, the rest raise bounded boxes; the
// process keeps only its log lines.
void tst_BadInputFlood::oversizeAndRandomDatagrams()
{
    constexpr int LargestDatagram = 65507;
    constexpr int Oversize = 500;
    constexpr int RandomOnes = 1500;

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    MessageBoxCatcher boxes;
    c.echo->setChecked(true);
    const auto *listener = form.findChild<UdpListener *>();
    QVERIFY(listener);
    const quint16 port = form.listenPort();
    LoopbackPeer client;
    QVERIFY(client.isOpen());

    // A burst may fill half the listener's socket buffer, whatever the
    // system allowed it, so nothing is lost before the listener reads it.
    const qint64 bufferBytes = listener->receiveBufferBytes();
    QVERIFY(bufferBytes > 0);
    const qint64 burstBytes = qMax<qint64>(bufferBytes / 2, LargestDatagram + 1);

    QRandomGenerator random(20240605);
    QList<QByteArray> datagrams;
    for (int i = 0; i < Oversize; ++i) {
        QByteArray big(LargestDatagram, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
        big[0] = '{';
        big[2] = '}';
        datagrams.append(big);
    }
    for (int i = 0; i < RandomOnes; ++i) {
        // Half of them short enough to be read, each kind equally often.
        const int length = random.bounded(2) ? random.bounded(UdpListener::MaxDatagramSize + 1)
                                             : random.bounded(LargestDatagram + 1);
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        if (random.bounded(2) && length >= 11) {
            bytes.replace(0, 11, numbered(random.bounded(256), i));
        } else if (length > 0 && bytes[0] == '{') {
            bytes[0] = '[';
        }
        datagrams.append(bytes);
    }
    std::shuffle(datagrams.begin(), datagrams.end(), random);

    int expectedDropped = 0;
    QList<QByteArray> expectedAnswers;
    for (const QByteArray &datagram : datagrams) {
        if (datagram.size() > UdpListener::MaxDatagramSize)
            ++expectedDropped;
        else if (datagram.size() >= 3 && datagram[0] == '{' && datagram[2] == '}')
            expectedAnswers.append(datagram);
    }

    // Warm up what a first box and a first answer load, so the memory
    // compared afterwards is what the flood itself left behind.
    QVERIFY(client.send(port, "warm-up"));
    QVERIFY(waitInLoop([&] { return !boxes.texts().isEmpty() && boxes.openCount() == 0; }, 5000));
    QVERIFY(client.send(port, frame(5)));
    QCOMPARE(awaitReply(client, 5000), frame(5));
    c.boardCommandLog->clear();
    c.answerLog->clear();
    boxes.clear();
    // The test's own data is in place before, so only the window's growth counts.
    QList<QByteArray> answers;
    answers.reserve(expectedAnswers.size());
    const qint64 rssBefore = ProcessStats::residentKiB();
    QVERIFY(rssBefore > 0);

    std::atomic<bool> finished { false };
    std::atomic<int> unsent { 0 };
    std::atomic<int> unsynced { 0 };
    std::thread sender([&] {
        const QByteArray marker = frame(200, "marker");
        qsizetype next = 0;
        while (next < datagrams.size()) {
            qint64 burst = 0;
            while (next < datagrams.size() && burst + datagrams[next].size() <= burstBytes) {
                burst += datagrams[next].size();
                if (!client.send(port, datagrams[next]))
                    ++unsent;
                ++next;
            }
            // Answered in order: the marker's answer closes the burst.
            client.send(port, marker);
            bool synced = false;
            QElapsedTimer wait;
            wait.start();
            while (!synced && wait.elapsed() < 5000) {
                if (const auto reply = client.receive(50)) {
                    if (*reply == marker)
                        synced = true;
                    else
                        answers.append(*reply);
                }
            }
            if (!synced)
                ++unsynced;
        }
        finished = true;
    });
    int maxOpen = 0;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] { maxOpen = qMax(maxOpen, boxes.openCount()); });
    watcher.start(1);
    const bool done = waitInLoop([&] { return finished && boxes.openCount() == 0; }, 120000);
    watcher.stop();
    sender.join();
    QVERIFY(done);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 rssAfter = ProcessStats::residentKiB();

    // Characters in the two logs: each line up to its first 0 byte.
    qint64 loggedChars = 0;
    qint64 answerBytes = 0;
    for (const QByteArray &answer : expectedAnswers) {
        const qsizetype end = answer.indexOf('\0');
        loggedChars += 2 * (32 + (end < 0 ? answer.size() : end));
        answerBytes += answer.size();
    }
    qInfo("%lld datagrams (%d over the limit), %lld answered, %lld boxes, %lld lost by the system, "
          "RSS %lld -> %lld KiB, %lld KiB of log text",
          qint64(datagrams.size()), expectedDropped, qint64(answers.size()), qint64(boxes.texts().size()),
          ProcessStats::udpDrops(port), rssBefore, rssAfter, loggedChars * 2 / 1024);

    QCOMPARE(unsent.load(), 0);
    QCOMPARE(unsynced.load(), 0);
    QCOMPARE(listener->droppedCount(), quint64(expectedDropped));
    QCOMPARE(answers, expectedAnswers);
    QVERIFY(!boxes.texts().isEmpty());
    for (const QString &text : boxes.texts())
        QCOMPARE(text, brokenText(client.port()));
    QVERIFY(maxOpen <= TForm1::MaxBrokenMessageBoxes);
    // Log text is UTF-16, with a block and a wrapped layout per line: 8
    // bytes a character is generous. Add the answers this test keeps and
    // 16 MiB for the allocator and font caches: still half of the 32 MiB
    // of oversize data, which the listener must never hold.
    const qint64 boundKiB = (8 * loggedChars + answerBytes) / 1024 + 16 * 1024;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps shadow memory for every byte touched, several
    // times the data itself: the resident size says nothing of ours there.
    // The plain build and the other sanitizers check the bound.
    Q_UNUSED(boundKiB);
#else
    QVERIFY2(rssAfter - rssBefore <= boundKiB,
             qPrintable(QStringLiteral("grew %1 KiB, bound %2 KiB").arg(rssAfter - rssBefore).arg(boundKiB)));
#endif
}

VANTREL_GUI_TEST_MAIN(tst_BadInputFlood)
#include "tst_badinputflood.moc"
