#include "soakrun.h"

#include "commandframe.h"
#include "logview.h"
#include "processstats.h"
#include "waitinloop.h"
#include "windowcontrol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWindow>

#include <limits>

namespace {

constexpr int PressEveryMs = 100;
// Of every this many presses, one finds the board silent and one finds no
// port open: each about once in 30 s.
constexpr quint64 PressCycle = 300;
constexpr quint64 SilentPress = PressCycle - 1;
constexpr quint64 NoPortPress = PressCycle / 2;
// Short enough that a silent board holds the window's thread for well
// under 1 % of the run, so the p99 stays the window's own.
const QString TimeOutText = QStringLiteral("200");
constexpr int BrokenEveryMs = 20000;
// How often the operator looks at the screen and presses OK on a box.
constexpr int OperatorEveryMs = 250;
const QString Loopback = QStringLiteral("127.0.0.1");

const QString TimeOutBoxText = QStringLiteral("No Response after %1ms!").arg(TimeOutText);
const QString BrokenBoxStart = QStringLiteral("Broken UDP-Message received from: ");

// An empty log holds one empty line, as an empty text box does.
qint64 linesIn(const LogView *log)
{
    return log->lines().isEmpty() ? 0 : log->lines().lineCount();
}

void merge(SoakLoad::Timings &into, const SoakLoad::Timings &from)
{
    into.all.merge(from.all);
    into.clear.merge(from.clear);
    into.burstsInWait += from.burstsInWait;
}

} // namespace

SoakRun::SoakRun(const Settings &settings)
    : settings(settings),
      board([](const QByteArray &request) {
          return request.endsWith("silent") ? QByteArray() : CommandFrame::build(255, QByteArrayLiteral("ACK"));
      })
{
    sendButton = control<QPushButton>(form, "Bu_Send_UDP");
    address = control<QLineEdit>(form, "Tb_Des_IP");
    port = control<QLineEdit>(form, "Tb_Des_Port");
    parameter = control<QLineEdit>(form, "Tb_OptCMD");
    for (const char *name : { "Mem_CMD_to_WIZ", "Mem_Response_from_WIZ", "Mem_CMD_from_WIZ", "Mem_Response_to_WIZ" })
        logs.append(control<LogView>(form, name));
    replyLog = logs[1];
    address->setText(Loopback);
    control<QLineEdit>(form, "Tb_TimeOut")->setText(TimeOutText);
    {
        // A port that was free a moment ago: in the run's own network
        // namespace nothing takes it again.
        const LoopbackPeer probe;
        closedPort = probe.port();
    }
    rows.reserve(size_t(settings.minutes) + 2);
    boxes.setHolding(true);

    connect(&pressTimer, &QTimer::timeout, this, &SoakRun::press);
    connect(&operatorTimer, &QTimer::timeout, &boxes, &MessageBoxCatcher::dismissAll);
    connect(&brokenTimer, &QTimer::timeout, this, &SoakRun::sendBroken);
    connect(&minuteTimer, &QTimer::timeout, this, &SoakRun::sample);
    minuteTimer.setTimerType(Qt::PreciseTimer);
}

SoakRun::~SoakRun()
{
    if (csv)
        std::fclose(csv);
}

void SoakRun::press()
{
    // An operator cannot press while a box is open.
    if (QApplication::activeModalWidget())
        return;
    const quint64 n = presses[0] + presses[1] + presses[2];
    const Exchange kind = n % PressCycle == SilentPress ? Exchange::Silent
            : n % PressCycle == NoPortPress             ? Exchange::NoPort
                                                        : Exchange::Answered;
    ++presses[int(kind)];
    port->setText(QString::number(kind == Exchange::NoPort ? closedPort : board.port()));
    parameter->setText(kind == Exchange::Silent ? QStringLiteral("silent") : QStringLiteral("soak"));
    if (address->text() != Loopback)
        qFatal("soak: the destination reads %s, not %s", qPrintable(address->text()), qPrintable(Loopback));
    if (kind == Exchange::Silent)
        load->windowWaitStarted();
    sendButton->click();
    if (kind == Exchange::Silent)
        load->windowWaitEnded();
}

void SoakRun::sendBroken()
{
    if (brokenPeer.send(form.listenPort(), "hello"))
        ++brokenSent;
}

void SoakRun::tallyBoxes()
{
    for (const MessageBoxCatcher::Box &box : boxes.boxes()) {
        if (box.text == TimeOutBoxText)
            ++timeoutBoxes;
        else if (box.text == QLatin1String(SendFailedText))
            ++sendErrorBoxes;
        else if (box.text.startsWith(BrokenBoxStart))
            ++brokenBoxes;
        else
            ++otherBoxes;
    }
    boxes.clear();
}

qint64 SoakRun::logLines() const
{
    qint64 lines = 0;
    for (const LogView *log : logs)
        lines += linesIn(log);
    return lines;
}

qint64 SoakRun::allowedKiB(const Minute &row) const
{
    const Minute &base = rows[1];
    return base.rssKiB + qint64((row.logLines - base.logLines) * LogBytesPerLine / 1024);
}

void SoakRun::sample()
{
    tallyBoxes();
    Minute row;
    row.minute = int(rows.size());
    row.rssKiB = ProcessStats::residentKiB();
    row.fds = ProcessStats::openFileCount();
    row.threads = ProcessStats::threadCount();
    row.logLines = logLines();
    row.commands = load->counts();
    // A command still unanswered a minute after it went is lost.
    const quint64 due = rows.empty() ? 0 : rows.back().commands.sent;
    row.lost = due > row.commands.answered ? due - row.commands.answered : 0;
    row.timings = load->takeTimings();
    row.presses = presses[0] + presses[1] + presses[2];
    row.repliesLogged = linesIn(replyLog);
    row.timeoutBoxes = timeoutBoxes;
    row.sendErrorBoxes = sendErrorBoxes;
    row.brokenSent = brokenSent;
    row.brokenBoxes = brokenBoxes;
    rows.push_back(row);
    writeRow(rows.back());
}

void SoakRun::writeRow(const Minute &row)
{
    const QString allowed = row.minute >= 1 ? QString::number(allowedKiB(row)) : QString();
    const SoakLoad::Timings &t = row.timings;
    const QByteArray line = QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12,%13,%14,%15,%16,%17,%18,")
            .arg(row.minute).arg(row.rssKiB).arg(allowed).arg(row.fds).arg(row.threads).arg(row.logLines)
            .arg(row.commands.sent).arg(row.commands.answered).arg(row.lost).arg(row.commands.wrong)
            .arg(t.all.quantile(0.5), 0, 'f', 0).arg(t.all.quantile(0.99), 0, 'f', 0)
            .arg(row.presses).arg(row.repliesLogged).arg(row.timeoutBoxes).arg(row.sendErrorBoxes)
            .arg(row.brokenSent).arg(row.brokenBoxes).toLatin1()
            + QStringLiteral("%1,%2,%3,%4\n")
                      .arg(t.clear.quantile(0.99), 0, 'f', 0).arg(t.clear.quantile(1), 0, 'f', 0)
                      .arg(t.heldByWait()).arg(t.burstsInWait).toLatin1();
    std::fputs(line.constData(), csv);
    std::fflush(csv);
    std::printf("minute %3d: RSS %lld KiB, %d fds, %d threads, %lld log lines, %llu commands, %llu lost, "
                "p50 %.0f µs, p99 %.0f µs (%.0f µs without the %llu answers a time-out wait held)\n",
                row.minute, row.rssKiB, row.fds, row.threads, row.logLines,
                static_cast<unsigned long long>(row.commands.sent), static_cast<unsigned long long>(row.lost),
                t.all.quantile(0.5), t.all.quantile(0.99), t.clear.quantile(0.99),
                static_cast<unsigned long long>(t.heldByWait()));
    std::fflush(stdout);
}

int SoakRun::exec()
{
    csv = std::fopen(settings.csvPath.toLocal8Bit().constData(), "w");
    if (!csv)
        qFatal("soak: cannot write %s", qPrintable(settings.csvPath));
    std::fputs("minute,rss_kib,allowed_rss_kib,fds,threads,log_lines,commands_sent,commands_answered,"
               "commands_lost,wrong_answers,p50_us,p99_us,presses,replies_logged,timeout_boxes,"
               "send_error_boxes,broken_sent,broken_boxes,p99_no_wait_us,max_no_wait_us,held_by_wait,"
               "bursts_in_wait\n",
               csv);
    if (!form.isListening() || !board.isOpen() || !brokenPeer.isOpen())
        qFatal("soak: the window does not listen, or no loopback socket");
    form.show();
    if (!waitInLoop([this] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 5000))
        qFatal("soak: the window was not shown");

    SoakLoad::Settings loadSettings = settings.load;
    loadSettings.listenerPort = form.listenPort();
    // A backstop: the load stops by itself shortly after the run's end.
    loadSettings.runFor = std::chrono::seconds(settings.minutes * 60 + 30);
    load = std::make_unique<SoakLoad>(loadSettings);
    pressTimer.start(PressEveryMs);
    operatorTimer.start(OperatorEveryMs);
    brokenTimer.start(BrokenEveryMs);
    sample();
    minuteTimer.start(60000);

    QElapsedTimer clock;
    clock.start();
    const qint64 endMs = qint64(settings.minutes) * 60000 + 500;
    waitInLoop([&] { return rows.size() > size_t(settings.minutes); }, int(endMs));
    minuteTimer.stop();
    pressTimer.stop();
    brokenTimer.stop();
    load->stopSending();
    // What is still on its way, and the boxes still open.
    waitInLoop([this] {
        const SoakLoad::Counts counts = load->counts();
        return counts.answered >= counts.sent && !QApplication::activeModalWidget();
    }, 5000);
    tallyBoxes();
    std::printf("ran %.1f minutes\n", clock.elapsed() / 60000.0);
    return verdict();
}

int SoakRun::verdict()
{
    bool passed = true;
    const auto check = [&](bool ok, const QString &what) {
        std::printf("%s  %s\n", ok ? "pass" : "FAIL", qPrintable(what));
        passed = passed && ok;
    };
    const SoakLoad::Counts end = load->counts();
    check(end.answered == end.sent && end.wrong == 0,
          QStringLiteral("board commands: %1 sent, %2 answered, %3 lost, %4 answers wrong")
                  .arg(end.sent).arg(end.answered).arg(end.sent - qMin(end.sent, end.answered)).arg(end.wrong));
    const qint64 replies = linesIn(replyLog);
    check(replies == qint64(presses[0]) && timeoutBoxes == presses[1] && sendErrorBoxes == presses[2]
                  && brokenBoxes == brokenSent && otherBoxes == 0,
          QStringLiteral("Send UDP: %1 answered of %2, %3 time-out boxes for %4 silent, %5 error boxes for %6 "
                         "without a port; %7 broken-datagram boxes for %8 sent; %9 other boxes")
                  .arg(replies).arg(presses[0]).arg(timeoutBoxes).arg(presses[1]).arg(sendErrorBoxes)
                  .arg(presses[2]).arg(brokenBoxes).arg(brokenSent).arg(otherBoxes));
    if (rows.size() < 2) {
        check(false, QStringLiteral("no minute was sampled"));
        return 1;
    }
    const Minute &base = rows[1];
    bool fdsSteady = true;
    bool threadsSteady = true;
    bool memoryWithin = true;
    qint64 leastRoomKiB = std::numeric_limits<qint64>::max();
    for (size_t i = 1; i < rows.size(); ++i) {
        fdsSteady = fdsSteady && rows[i].fds == base.fds;
        threadsSteady = threadsSteady && rows[i].threads == base.threads;
        memoryWithin = memoryWithin && rows[i].rssKiB <= allowedKiB(rows[i]);
        leastRoomKiB = qMin(leastRoomKiB, allowedKiB(rows[i]) - rows[i].rssKiB);
    }
    const Minute &last = rows.back();
    check(fdsSteady, QStringLiteral("descriptors steady at %1 from minute 1").arg(base.fds));
    check(threadsSteady, QStringLiteral("threads steady at %1 from minute 1").arg(base.threads));
    check(memoryWithin,
          QStringLiteral("memory: %1 -> %2 KiB from minute 1 to %3 for %4 log lines gained (allowed %5 KiB at "
                         "%6 bytes a line; least room below the bound: %7 KiB)")
                  .arg(base.rssKiB).arg(last.rssKiB).arg(last.minute).arg(last.logLines - base.logLines)
                  .arg(allowedKiB(last)).arg(LogBytesPerLine).arg(leastRoomKiB));

    // Minutes 1..N: the first and last ten, or thirds of a shorter run.
    const int minutes = int(rows.size()) - 1;
    const int span = minutes >= 20 ? 10 : qMax(1, minutes / 3);
    const QString spans = minutes >= 20 ? QString() : QStringLiteral(": thirds of a run shorter than 20 minutes");
    SoakLoad::Timings first;
    SoakLoad::Timings lastSpan;
    for (int m = 1; m <= span; ++m)
        merge(first, rows[size_t(m)].timings);
    for (int m = minutes - span + 1; m <= minutes; ++m)
        merge(lastSpan, rows[size_t(m)].timings);
    // All answers, as an operator's board sees them; then only those that
    // met no time-out wait, so that a burst landing in one cannot hide age.
    check(lastSpan.all.quantile(0.99) <= LatencyGrowthLimit * first.all.quantile(0.99),
          QStringLiteral("answer latency p99: %1 µs in the last %2 minutes, %3 µs in the first %2%4 (limit %5x)")
                  .arg(lastSpan.all.quantile(0.99), 0, 'f', 0).arg(span).arg(first.all.quantile(0.99), 0, 'f', 0)
                  .arg(spans).arg(LatencyGrowthLimit));
    check(lastSpan.clear.quantile(0.99) <= LatencyGrowthLimit * first.clear.quantile(0.99),
          QStringLiteral("the same without answers a time-out wait held: %1 µs in the last %2 minutes, %3 µs "
                         "in the first %2 (limit %4x)")
                  .arg(lastSpan.clear.quantile(0.99), 0, 'f', 0).arg(span)
                  .arg(first.clear.quantile(0.99), 0, 'f', 0).arg(LatencyGrowthLimit));
    reportWaits();
    std::printf("verdict: %s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}

// Not judged: where the slow minutes came from.
void SoakRun::reportWaits() const
{
    SoakLoad::Timings run;
    QStringList burstMinutes;
    double slowestClearUs = 0;
    int slowestClearMinute = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const SoakLoad::Timings &t = rows[i].timings;
        merge(run, t);
        if (t.burstsInWait > 0)
            burstMinutes.append(QStringLiteral("%1 (p99 %2 µs, %3 µs without)")
                                        .arg(rows[i].minute).arg(t.all.quantile(0.99), 0, 'f', 0)
                                        .arg(t.clear.quantile(0.99), 0, 'f', 0));
        if (t.clear.quantile(1) > slowestClearUs) {
            slowestClearUs = t.clear.quantile(1);
            slowestClearMinute = rows[i].minute;
        }
    }
    std::printf("time-out waits held %llu answers of %llu; %llu bursts fell into one; minutes: %s\n",
                static_cast<unsigned long long>(run.heldByWait()),
                static_cast<unsigned long long>(run.all.count()),
                static_cast<unsigned long long>(run.burstsInWait),
                burstMinutes.isEmpty() ? "none" : qPrintable(burstMinutes.join(QLatin1String(", "))));
    std::printf("slowest answer that met no wait: under %.0f µs, in minute %d\n", slowestClearUs,
                slowestClearMinute);
}
