// B1 answer rate (and B7, the same for vantrel-cli listen), B2 sustained
// flood and B9 back-to-back burst (burstfigure.cpp): the real window's
// listener against a bare recvfrom/sendto responder, side by side in one run.
#include "answerrules.h"
#include "bareresponder.h"
#include "benchreport.h"
#include "burstfigure.h"
#include "commandframe.h"
#include "loopbackpeer.h"
#include "stallprobe.h"
#include "windowloop.h"

#include "tform1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using WindowLoop::runWhile;
using WindowLoop::showAndWait;

constexpr int WarmUpRounds = 500;
constexpr int PingRounds = 20000;
constexpr int PingLimitMs = 10000;
constexpr int PingSlices = 8;
constexpr int FloodCount = 100000;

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
    bool expectedLed = false;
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
            if (!reply || *reply != AnswerRules::answerFrame(request, &tally->expectedLed))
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
    bool led = false;
    BareResponder responder([&](const QByteArray &request) { return AnswerRules::answerFrame(request, &led); });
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
        bool led = false;
        BareResponder responder([&](const QByteArray &request) { return AnswerRules::answerFrame(request, &led); });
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
        BurstFigure::run();
    return 0;
}
