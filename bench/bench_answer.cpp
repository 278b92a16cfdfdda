// B1 answer rate (and B7, the same for vantrel-cli listen), B2 sustained
// flood and B9 back-to-back burst: the real window's listener against a bare
// recvfrom/sendto responder, side by side in one run.
#include "barereader.h"
#include "bareresponder.h"
#include "benchreport.h"
#include "commandframe.h"
#include "commandresponder.h"
#include "fakeboard.h"
#include "stallprobe.h"
#include "loopbackpeer.h"
#include "messageboxcatcher.h"

#include "logview.h"
#include "tform1.h"
#include "udplistener.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WarmUpRounds = 500;
constexpr int PingRounds = 20000;
constexpr int PingLimitMs = 10000;
constexpr int PingSlices = 8;
constexpr int FloodCount = 100000;

// Runs the window's event loop until the client thread is done.
void runWhile(const std::function<void()> &client)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        client();
        done = true;
    });
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    check.start(2);
    loop.exec();
    worker.join();
}

bool showAndWait(QWidget &window)
{
    window.show();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (window.windowHandle() && window.windowHandle()->isExposed())
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return window.windowHandle() && window.windowHandle()->isExposed();
}

// The port a "vantrel-cli listen --port 0" names in its first note.
quint16 listeningPort(QProcess &cli)
{
    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
    cli.setReadChannel(QProcess::StandardError);
    QByteArray notes;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && cli.state() != QProcess::NotRunning) {
        cli.waitForReadyRead(100);
        notes += cli.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromLocal8Bit(notes));
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
    }
    return 0;
}

struct PingResult
{
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
    int rounds = 0;
    int wrong = 0;
};

// Round trips gathered over several slices of one run.
struct PingTally
{
    // Follows the LED across slices, as the responder does.
    CommandResponder expected;
    QList<double> times;
    double seconds = 0;
    int wrong = 0;

    PingResult result() const
    {
        PingResult r;
        r.rounds = int(times.size());
        r.perSecond = seconds > 0 ? times.size() / seconds : 0;
        r.p50us = BenchReport::quantile(times, 0.5);
        r.p99us = BenchReport::quantile(times, 0.99);
        r.wrong = wrong;
        return r;
    }
};

// Request and reply, one at a time, with the window's own reply rules:
// warmUp untimed rounds, then up to rounds timed ones, for at most limitMs.
void pingPong(quint16 port, int warmUp, int rounds, int limitMs, PingTally *tally)
{
    runWhile([&] {
        LoopbackPeer client;
        const QByteArray requests[] = { CommandFrame::build(5, "xyz"), CommandFrame::build(1, {}),
                                        CommandFrame::build(200, "hi"), CommandFrame::build(7, "status") };
        Clock::time_point measured;
        int timed = 0;
        for (int i = 0; i < warmUp + rounds; ++i) {
            if (i == warmUp)
                measured = Clock::now();
            if (i > warmUp && Clock::now() - measured > std::chrono::milliseconds(limitMs))
                break;
            const QByteArray &request = requests[i % 4];
            const auto sent = Clock::now();
            if (!client.send(port, request))
                return;
            const auto reply = client.receive(2000);
            const auto back = Clock::now();
            if (!reply || *reply != tally->expected.answer(request))
                ++tally->wrong;
            if (i >= warmUp) {
                tally->times.append(std::chrono::duration<double, std::micro>(back - sent).count());
                ++timed;
            }
        }
        if (timed > 0)
            tally->seconds += std::chrono::duration<double>(Clock::now() - measured).count();
    });
}

struct FloodResult
{
    qint64 sent = 0;
    qint64 answered = 0;
    qint64 stallMs = 0;
    // From the last datagram sent to the last reply: how far answering fell behind.
    qint64 lagMs = 0;
    bool lossless() const { return sent == FloodCount && answered == sent; }
};

// FloodCount datagrams at a steady rate, replies counted as they come.
FloodResult pacedFlood(quint16 port, int perSecond, StallProbe *probe)
{
    FloodResult result;
    if (probe)
        probe->start();
    runWhile([&] {
        LoopbackPeer client;
        const QByteArray command = CommandFrame::build(5, "flood");
        const auto drain = [&] {
            while (client.receive(0))
                ++result.answered;
        };
        const auto started = Clock::now();
        while (result.sent < FloodCount) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
            const qint64 due = qMin<qint64>(FloodCount, qint64(elapsed * perSecond) + 1);
            while (result.sent < due) {
                if (client.send(port, command))
                    ++result.sent;
                else
                    break;
            }
            drain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Whatever is still on its way: wait until the replies stop.
        const auto sendingEnded = Clock::now();
        auto lastReply = sendingEnded;
        while (result.answered < result.sent && Clock::now() - lastReply < std::chrono::seconds(2)) {
            if (client.receive(50)) {
                ++result.answered;
                lastReply = Clock::now();
            }
        }
        result.lagMs = std::chrono::duration_cast<std::chrono::milliseconds>(lastReply - sendingEnded).count();
    });
    if (probe) {
        probe->stop();
        result.stallMs = probe->longestGapMs();
    }
    return result;
}

QString pingText(const PingResult &r)
{
    return QStringLiteral("%1/s, p50 %2 µs, p99 %3 µs%4")
            .arg(qRound(r.perSecond))
            .arg(r.p50us, 0, 'f', 0)
            .arg(r.p99us, 0, 'f', 0)
            .arg(r.wrong ? QStringLiteral(", %1 WRONG").arg(r.wrong) : QString());
}

void answerRate()
{
    TForm1 form(0);
    if (!form.isListening() || !showAndWait(form))
        qFatal("window not listening or not shown");
    CommandResponder rules;
    BareResponder responder([&](const QByteArray &request) { return rules.answer(request); });
    // Its traffic lines are written as they would be to a journal.
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(QStringLiteral(VANTREL_CLI_PROGRAM),
              { QStringLiteral("listen"), QStringLiteral("--port"), QStringLiteral("0") });
    const quint16 cliPort = listeningPort(cli);
    if (!cliPort)
        qFatal("vantrel-cli listen did not start");

    // The three in turn, a slice each, so that a machine whose pace drifts
    // during the run (other jobs, its own power states) shifts all alike.
    const quint16 ports[] = { form.listenPort(), responder.port(), cliPort };
    PingTally tallies[3];
    for (int k = 0; k < 3; ++k)
        pingPong(ports[k], WarmUpRounds, 0, PingLimitMs, &tallies[k]);
    for (int slice = 0; slice < PingSlices; ++slice) {
        for (int k = 0; k < 3; ++k) {
            const int which = (slice + k) % 3;
            pingPong(ports[which], 0, PingRounds / PingSlices, PingLimitMs / PingSlices, &tallies[which]);
        }
    }
    cli.terminate();
    cli.waitForFinished(5000);
    const PingResult window = tallies[0].result();
    const PingResult bare = tallies[1].result();
    const PingResult listen = tallies[2].result();
    const double ratio = window.perSecond / bare.perSecond;
    BenchReport::row(QStringLiteral("B1"),
                     QStringLiteral("answer rate, ping-pong (%1)").arg(BenchReport::platformName()),
                     pingText(window), pingText(bare), ratio, QStringLiteral("≥ 0.5"),
                     ratio >= 0.5 && !window.wrong && !bare.wrong);
    const double listenRatio = listen.perSecond / bare.perSecond;
    BenchReport::row(QStringLiteral("B7"),
                     QStringLiteral("vantrel-cli listen, answer rate as B1 (window in the same run: %1/s)")
                             .arg(window.perSecond, 0, 'f', 0),
                     pingText(listen), pingText(bare), listenRatio, QStringLiteral("≥ 0.8"),
                     listenRatio >= 0.8 && !listen.wrong && !bare.wrong);
}

// Answering counts as keeping pace when its last reply comes this soon after
// the last datagram; beyond it the listener's queue is absorbing the flood.
constexpr qint64 PaceLagMs = 100;

// The highest rates of the ladder that a responder takes without loss, and
// without loss and falling behind.
struct LadderResult
{
    int lossless = 0;
    qint64 losslessStallMs = 0;
    int keptPace = 0;
    qint64 keptPaceStallMs = 0;
    QString trail;
};

LadderResult climb(const std::function<FloodResult(int)> &run, const QList<int> &rates)
{
    LadderResult best;
    bool pacing = true;
    for (int rate : rates) {
        const FloodResult r = run(rate);
        best.trail += QStringLiteral(" %1/s: %2 lost, %3 ms behind, stall %4 ms;")
                              .arg(rate).arg(r.sent - r.answered).arg(r.lagMs).arg(r.stallMs);
        if (!r.lossless())
            break;
        best.lossless = rate;
        best.losslessStallMs = r.stallMs;
        pacing = pacing && r.lagMs <= PaceLagMs;
        if (pacing) {
            best.keptPace = rate;
            best.keptPaceStallMs = r.stallMs;
        }
    }
    return best;
}

void sustainedFlood()
{
    const QList<int> rates { 10000, 15000, 20000, 30000, 50000, 80000, 120000 };
    const LadderResult window = climb([](int rate) {
        TForm1 form(0);
        if (!form.isListening() || !showAndWait(form))
            qFatal("window not listening or not shown");
        StallProbe probe;
        return pacedFlood(form.listenPort(), rate, &probe);
    }, rates);
    const LadderResult bare = climb([](int rate) {
        CommandResponder rules;
        BareResponder responder([&](const QByteArray &request) { return rules.answer(request); });
        return pacedFlood(responder.port(), rate, nullptr);
    }, rates);
    std::printf("B2 window:%s\nB2 bare:%s\n", qPrintable(window.trail), qPrintable(bare.trail));
    const auto rateText = [&](int rate) {
        if (rate == 0)
            return QStringLiteral("< %1/s").arg(rates.first());
        return rate == rates.last() ? QStringLiteral("≥ %1/s").arg(rate) : QStringLiteral("%1/s").arg(rate);
    };
    const QString platform = BenchReport::platformName();
    BenchReport::row(QStringLiteral("B2"),
                     QStringLiteral("sustained flood: highest rate, %1 datagrams, none lost (%2)")
                             .arg(FloodCount).arg(platform),
                     QStringLiteral("%1, longest stall %2 ms").arg(rateText(window.lossless)).arg(window.losslessStallMs),
                     rateText(bare.lossless), bare.lossless ? double(window.lossless) / bare.lossless : 0,
                     QStringLiteral("≥ 10000/s, stall ≤ 100 ms"),
                     window.lossless >= 10000 && window.losslessStallMs <= 100);
    BenchReport::row(QStringLiteral("B2'"),
                     QStringLiteral("same, and answers no more than %1 ms behind (%2)").arg(PaceLagMs).arg(platform),
                     QStringLiteral("%1, longest stall %2 ms").arg(rateText(window.keptPace)).arg(window.keptPaceStallMs),
                     rateText(bare.keptPace), bare.keptPace ? double(window.keptPace) / bare.keptPace : 0,
                     QStringLiteral("≥ 30000/s, stall ≤ 100 ms"),
                     window.keptPace >= 30000 && window.keptPaceStallMs <= 100);
}

// The most net.core.rmem_max lets a socket ask for on a machine with Debian's
// default limits: every reader of the burst gets this much room.
constexpr int DefaultLimitBufferBytes = 212992;
// Lets a bare reference's fresh thread reach its first blocking read before
// the burst, as the window's receiving thread has long done by then.
constexpr auto SettleTime = std::chrono::milliseconds(10);
// How long a burst's count waits for one more datagram before it is final.
constexpr auto QuietEnd = std::chrono::milliseconds(1000);

// Sends count commands back to back to port, as fast as one sender can, once
// ready() holds; then counts the replies until all came or none came for
// QuietEnd.
qint64 burstAnswered(quint16 port, int count, const std::function<bool()> &ready)
{
    qint64 answered = 0;
    runWhile([&] {
        LoopbackPeer client;
        if (!ready())
            return;
        const QByteArray command = CommandFrame::build(5, QByteArrayLiteral("burst"));
        for (int i = 0; i < count; ++i)
            client.send(port, command);
        auto lastReply = Clock::now();
        while (answered < count && Clock::now() - lastReply < QuietEnd) {
            if (client.receive(50)) {
                ++answered;
                lastReply = Clock::now();
            }
        }
    });
    return answered;
}

// The burst arrives while "Send UDP" waits for a silent board: only the
// receiving thread takes it from the system's queue.
qint64 windowBurst(int count)
{
    // Far longer than the burst takes to send, shorter than QuietEnd.
    constexpr int WaitMs = 500;
    TForm1 form(0);
    MessageBoxCatcher boxes;
    auto *listener = form.findChild<UdpListener *>();
    if (!listener || !showAndWait(form))
        qFatal("window not listening or not shown");
    listener->setReceiveBufferBytes(DefaultLimitBufferBytes);
    if (!listener->listen(0))
        qFatal("window not listening");
    FakeBoard silentBoard;
    form.findChild<QLineEdit *>(QStringLiteral("Tb_Des_IP"))->setText(QStringLiteral("127.0.0.1"));
    form.findChild<QLineEdit *>(QStringLiteral("Tb_Des_Port"))->setText(QString::number(silentBoard.port()));
    form.findChild<QLineEdit *>(QStringLiteral("Tb_TimeOut"))->setText(QString::number(WaitMs));
    auto *send = form.findChild<QPushButton *>(QStringLiteral("Bu_Send_UDP"));
    // Clicked from the event loop that runWhile turns; the click returns
    // once the wait is over, and the window answers what its thread queued.
    QTimer::singleShot(0, send, &QPushButton::click);
    return burstAnswered(form.listenPort(), count, [&] { return silentBoard.waitForRequests(1, 10000); });
}

// A reader that answers nothing: what the socket itself keeps of the burst.
qint64 readerBurst(int count)
{
    BareReader reader(DefaultLimitBufferBytes);
    if (!reader.isOpen() || !reader.waitUntilReading(5000))
        qFatal("bare reader not open");
    std::this_thread::sleep_for(SettleTime);
    LoopbackPeer client;
    const QByteArray command = CommandFrame::build(5, QByteArrayLiteral("burst"));
    for (int i = 0; i < count; ++i)
        client.send(reader.port(), command);
    quint64 seen = reader.received();
    auto lastChange = Clock::now();
    while (seen < quint64(count) && Clock::now() - lastChange < QuietEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (reader.received() != seen) {
            seen = reader.received();
            lastChange = Clock::now();
        }
    }
    return qint64(seen);
}

qint64 responderBurst(int count)
{
    CommandResponder rules;
    BareResponder responder([&](const QByteArray &request) { return rules.answer(request); },
                            DefaultLimitBufferBytes);
    return burstAnswered(responder.port(), count, [] {
        std::this_thread::sleep_for(SettleTime);
        return true;
    });
}

// What one reader kept of every try of one burst size.
struct BurstTries
{
    QList<qint64> kept;

    qint64 median() const
    {
        QList<double> samples;
        for (qint64 k : kept)
            samples.append(double(k));
        return qint64(BenchReport::quantile(samples, 0.5));
    }
    int inFull(int count) const { return int(std::count(kept.begin(), kept.end(), qint64(count))); }
    QString text(int count) const
    {
        QStringList each;
        for (qint64 k : kept)
            each.append(QString::number(k));
        return QStringLiteral("median %1, %2/%3 in full (%4)")
                .arg(median()).arg(inFull(count)).arg(kept.size()).arg(each.join(QLatin1Char('/')));
    }
};

void backToBackBurst()
{
    // How the system schedules reader and sender differs from one try to the
    // next: every size is tried many times, the three readers in turn, each
    // try starting with another of them, and the medians compared.
    constexpr int Tries = 10;
    const QList<int> counts { 1000, 2000, 3000, 5000 };
    const std::function<qint64(int)> readers[] = { windowBurst, readerBurst, responderBurst };
    for (int count : counts) {
        BurstTries tries[3];
        for (int i = 0; i < Tries; ++i) {
            for (int k = 0; k < 3; ++k) {
                const int which = (i + k) % 3;
                tries[which].kept.append(readers[which](count));
            }
        }
        const BurstTries &window = tries[0];
        const BurstTries &reader = tries[1];
        const BurstTries &responder = tries[2];
        std::printf("B9 %d window: %s\nB9 %d reader: %s\nB9 %d responder: %s\n", count,
                    qPrintable(window.text(count)), count, qPrintable(reader.text(count)), count,
                    qPrintable(responder.text(count)));
        std::fflush(stdout);
        const double ratio = reader.median() ? double(window.median()) / double(reader.median()) : 0;
        BenchReport::row(QStringLiteral("B9"),
                         QStringLiteral("back-to-back burst of %1, median kept of %2 tries, %3-byte receive buffer (%4)")
                                 .arg(count).arg(Tries).arg(DefaultLimitBufferBytes).arg(BenchReport::platformName()),
                         QStringLiteral("%1, %2/%3 in full (during a send wait)")
                                 .arg(window.median()).arg(window.inFull(count)).arg(Tries),
                         QStringLiteral("bare reader %1, %2/%4 in full; bare responder %3, %5/%4 in full")
                                 .arg(reader.median()).arg(reader.inFull(count)).arg(responder.median())
                                 .arg(Tries).arg(responder.inFull(count)),
                         ratio, QStringLiteral("≥ the bare reader's"), window.median() >= reader.median());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty() || parts.contains(QStringLiteral("rate")))
        answerRate();
    if (parts.isEmpty() || parts.contains(QStringLiteral("flood")))
        sustainedFlood();
    if (parts.isEmpty() || parts.contains(QStringLiteral("burst")))
        backToBackBurst();
    return 0;
}
