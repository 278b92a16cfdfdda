#include "fakeboard.h"
#include "loopbackpeer.h"
#include "formcontrols.h"
#include "messageboxcatcher.h"
#include "numberedframes.h"
#include "processstats.h"
#include "stallprobe.h"
#include "testmain.h"
#include "udplistener.h"
#include "waitingwindow.h"
#include "waitinloop.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace {

// The longest the window's thread may go without turning its event loop.
// ThreadSanitizer runs every instruction several times slower (its own
// figure: 5 to 15 times); the flood stays the same, the bound grows with it.
#if defined(__SANITIZE_THREAD__)
constexpr qint64 MaxStallMs = 1000;
#else
constexpr qint64 MaxStallMs = 200;
#endif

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

// An idle machine on a busy one: the calling thread, and the threads it
// starts meanwhile, run ahead of every other process. Real-time, so only for
// what lasts a few seconds; the old policy returns with the scope.
class IdleMachine
{
public:
    IdleMachine()
    {
        pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
        sched_param param {};
        param.sched_priority = 10;
        entered = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }
    ~IdleMachine()
    {
        if (entered)
            pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    }
    bool isEntered() const { return entered; }

private:
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam {};
    bool entered = false;
};

} // namespace

class tst_CommandFlood : public QObject
{
    Q_OBJECT

private slots:
    void validCommandFlood();
    void commandsDuringSendWait_data();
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

// While a send action waits for its reply the window's thread handles
// nothing: commands that arrive meanwhile must all be answered afterwards, in
// order, even where the system's own queue for the socket is small.
void tst_CommandFlood::commandsDuringSendWait_data()
{
    QTest::addColumn<int>("bufferBytes");
    QTest::addColumn<int>("waitMs");
    // The burst is spread evenly over burstMs, as a board sends; 0 sends it
    // back to back, as fast as one sender on this machine can.
    QTest::addColumn<int>("burstMs");
    // Whether the test runs as on an idle machine, whatever else runs.
    QTest::addColumn<bool>("idle");
    QTest::newRow("buffer as the program asks") << int(UdpListener::ReceiveBufferBytes) << 500 << 300 << false;
    // Less than a machine with the system's default limits grants.
    QTest::newRow("64 KiB buffer") << 64 * 1024 << 1500 << 1000 << false;
    // As fast as one sender can, into the most a machine with Debian's
    // default limits (net.core.rmem_max) grants. Any reader, however bare,
    // loses such a burst while other processes hold the processors.
    QTest::newRow("back to back, default limit") << 212992 << 1500 << 0 << true;
}

void tst_CommandFlood::commandsDuringSendWait()
{
    QFETCH(int, bufferBytes);
    QFETCH(int, waitMs);
    QFETCH(int, burstMs);
    QFETCH(bool, idle);
    constexpr int Count = 5000;
    std::optional<IdleMachine> idleMachine;
    if (idle && !idleMachine.emplace().isEntered())
        QSKIP("a real-time priority (CAP_SYS_NICE) is needed to stand for an idle machine");
    constexpr int EndMarker = 99999999;

    WaitingWindow window;
    QVERIFY(window.open(bufferBytes, 0, waitMs));
    const FormControls &c = window.c;
    const UdpListener *listener = window.listener;
    FakeBoard &silentBoard = window.silentBoard;
    const quint16 port = window.form.listenPort();
    LoopbackPeer client;
    QVERIFY(client.isOpen());

    std::atomic<int> sent { 0 };
    std::atomic<qint64> burstEnd { -1 };
    std::atomic<qint64> burstTook { -1 };
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        // The burst starts once the window is waiting for the board.
        if (!silentBoard.waitForRequests(1, 10000))
            return;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < Count; ++i) {
            if (burstMs > 0)
                std::this_thread::sleep_until(
                        start + std::chrono::microseconds(qint64(i) * burstMs * 1000 / Count));
            if (client.send(port, numbered(5, i)))
                ++sent;
        }
        burstEnd = clock.elapsed();
        burstTook = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start).count();
    });
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    const qint64 waitEnd = clock.elapsed();
    sender.join();
    QCOMPARE(window.boxes.texts(), QStringList { QStringLiteral("No Response after %1ms!").arg(waitMs) });
    QVERIFY2(burstEnd >= 0 && burstEnd < waitEnd,
             qPrintable(QStringLiteral("burst ended at %1 ms, wait at %2 ms").arg(burstEnd).arg(waitEnd)));

    // The replies echo each command's number, so their order is the order
    // in which the window answered.
    QList<int> answers;
    QVERIFY(client.send(port, numbered(5, EndMarker)));
    waitInLoop([&] {
        client.drain([&](const QByteArray &reply) { answers.append(numberIn(reply)); });
        return !answers.isEmpty() && answers.last() == EndMarker;
    }, 30000);
    const QString origin = QStringLiteral("127.0.0.1:%1\t").arg(port);
    QList<int> handled = loggedNumbers(c.boardCommandLog, origin);
    qInfo("%d commands in %lld ms while the window waited %d ms: %lld handled, %lld lost; "
          "receive buffer %d bytes", sent.load(), burstTook.load(), waitMs, qint64(handled.size() - 1),
          qint64(sent - (handled.size() - 1)), listener->receiveBufferBytes());
    QVERIFY(!answers.isEmpty() && answers.last() == EndMarker);
    QCOMPARE(listener->droppedCount(), quint64(0));
    QList<int> expected(Count);
    std::iota(expected.begin(), expected.end(), 0);
    expected.append(EndMarker);
    QCOMPARE(handled, expected);
    QCOMPARE(loggedNumbers(c.answerLog, origin), expected);
    QCOMPARE(answers, expected);
}

VANTREL_GUI_TEST_MAIN(tst_CommandFlood)
#include "tst_commandflood.moc"
