#include "fakeboard.h"
#include "loopbackpeer.h"
#include "formcontrols.h"
#include "messageboxcatcher.h"
#include "numberedframes.h"
#include "processstats.h"
#include "stallprobe.h"
#include "testmain.h"
#include "udplistener.h"
#include "waitinloop.h"

#include <QTextBlock>
#include <QUdpSocket>

#include <atomic>
#include <thread>

namespace {

// The longest the window's thread may go without turning its event loop.
constexpr qint64 MaxStallMs = 200;

// The number in each logged line, for lines about datagrams from origin.
QList<int> loggedNumbers(const LogView *log, const QString &origin)
{
    QList<int> numbers;
    for (const QString &line : logLines(log)) {
        if (!line.startsWith(origin))
            continue;
        const qsizetype dash = line.indexOf(QLatin1String("> - "));
        numbers.append(dash < 0 ? -1 : line.mid(dash + 4, 8).toInt());
    }
    return numbers;
}

} // namespace

class tst_CommandFlood : public QObject
{
    Q_OBJECT

private slots:
    void validCommandFlood();
    void commandsDuringSendWait();
};

// As fast as one sender can: whatever the window got, it answered and logged
// once, and its thread kept turning.
void tst_CommandFlood::validCommandFlood()
{
    constexpr int Count = 50000;
    constexpr int EndMarker = Count;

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

    std::vector<int> answers(Count + 1, 0);
    std::atomic<bool> finished { false };
    std::atomic<bool> endAnswered { false };
    std::atomic<int> sent { 0 };
    QElapsedTimer clock;
    std::thread sender([&] {
        const auto record = [&](const QByteArray &reply) {
            const int number = numberIn(reply);
            if (number >= 0 && number <= Count)
                ++answers[number];
        };
        for (int i = 0; i < Count; ++i) {
            if (client.send(port, numbered(5, i)))
                ++sent;
            client.drain(record);
        }
        // Replies come back in order, so once the end marker is answered the
        // window has handled everything it received before it.
        for (int attempt = 0; attempt < 60 && !answers[EndMarker]; ++attempt) {
            client.send(port, numbered(7, EndMarker));
            QElapsedTimer wait;
            wait.start();
            while (!answers[EndMarker] && wait.elapsed() < 1000) {
                if (const auto reply = client.receive(50))
                    record(*reply);
            }
        }
        endAnswered = answers[EndMarker] > 0;
        finished = true;
    });
    StallProbe probe;
    probe.start();
    clock.start();
    const bool done = waitInLoop([&] { return finished.load(); }, 90000);
    const qint64 elapsed = clock.elapsed();
    probe.stop();
    sender.join();
    QVERIFY(done);
    QVERIFY(endAnswered);

    const QString origin = QStringLiteral("127.0.0.1:%1\t").arg(port);
    QList<int> received = loggedNumbers(c.boardCommandLog, origin);
    QCOMPARE(loggedNumbers(c.answerLog, origin), received);
    received.removeAll(EndMarker);
    const qint64 handled = received.size();
    const qint64 lost = sent - handled - qint64(listener->droppedCount());
    qInfo("%d sent in %lld ms, %lld answered (%.0f/s), %llu dropped by the listener, "
          "%lld lost by the system (%lld counted for the socket), longest stall %lld ms",
          sent.load(), elapsed, handled, handled * 1000.0 / qMax<qint64>(elapsed, 1),
          listener->droppedCount(), lost, ProcessStats::udpDrops(port), probe.longestGapMs());

    // Each number logged at most once, in the order sent, and answered once.
    for (qsizetype i = 1; i < received.size(); ++i)
        QVERIFY2(received[i] > received[i - 1], qPrintable(QString::number(received[i])));
    for (int number : received)
        QVERIFY2(answers[number] == 1, qPrintable(QString::number(number)));
    int answered = 0;
    for (int i = 0; i < Count; ++i)
        answered += answers[i];
    QCOMPARE(answered, int(handled));
    QCOMPARE(listener->droppedCount(), quint64(0));
    QVERIFY(lost >= 0);
    QVERIFY(boxes.texts().isEmpty());
    QVERIFY2(probe.longestGapMs() <= MaxStallMs, qPrintable(QString::number(probe.longestGapMs())));
}

// While a send action waits for its reply the window's thread reads nothing:
// commands that arrive meanwhile wait in the system's queue, which must hold
// a burst of them.
void tst_CommandFlood::commandsDuringSendWait()
{
    // About 4 MiB of the system's bookkeeping at some 800 bytes each.
    constexpr int Count = 5000;
    constexpr int WaitMs = 500;
    constexpr int EndMarker = 99999999;

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    MessageBoxCatcher boxes;
    const auto *listener = form.findChild<UdpListener *>();
    QVERIFY(listener);
    const quint16 port = form.listenPort();
    FakeBoard silentBoard;
    c.address->setText(QStringLiteral("127.0.0.1"));
    c.port->setText(QString::number(silentBoard.port()));
    c.timeout->setText(QString::number(WaitMs));
    LoopbackPeer client;
    QVERIFY(client.isOpen());

    std::atomic<int> sent { 0 };
    std::atomic<qint64> burstEnd { -1 };
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        // The burst starts once the window is waiting for the board.
        if (!silentBoard.waitForRequests(1, 10000))
            return;
        for (int i = 0; i < Count; ++i) {
            if (client.send(port, numbered(5, i)))
                ++sent;
        }
        burstEnd = clock.elapsed();
    });
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    const qint64 waitEnd = clock.elapsed();
    sender.join();
    QCOMPARE(boxes.texts(), QStringList { QStringLiteral("No Response after %1ms!").arg(WaitMs) });
    QVERIFY2(burstEnd >= 0 && burstEnd < waitEnd,
             qPrintable(QStringLiteral("burst ended at %1 ms, wait at %2 ms").arg(burstEnd).arg(waitEnd)));

    QVERIFY(client.send(port, numbered(5, EndMarker)));
    QVERIFY(waitInLoop([&] {
        client.drain([](const QByteArray &) {});
        return c.boardCommandLog->document()->lastBlock().text().endsWith(QString::number(EndMarker));
    }, 30000));
    const qint64 handled = logLines(c.boardCommandLog).size() - 1;
    auto *socket = listener->findChild<QUdpSocket *>();
    QVERIFY(socket);
    const qint64 bufferBytes = socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong();
    qInfo("%d commands while the window waited %d ms: %lld handled, %lld lost by the system; "
          "receive buffer %lld bytes", sent.load(), WaitMs, handled, sent - handled, bufferBytes);
    QCOMPARE(listener->droppedCount(), quint64(0));
    if (bufferBytes < UdpListener::ReceiveBufferBytes)
        QSKIP("the system caps the listener's receive buffer below what was asked (net.core.rmem_max)");
    QCOMPARE(handled, qint64(Count));
}

VANTREL_GUI_TEST_MAIN(tst_CommandFlood)
#include "tst_commandflood.moc"
