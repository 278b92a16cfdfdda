// B10: vantrel-cli bridge before 1,000 simulated boards (vantrel-board
// --boards 1000) and a Mosquitto broker of its own, all on 127.0.0.1:
// set->state time and switches a second through the bridge, beside the
// broker's own publish->receive round trip and the direct exchange
// (vantrel-cli send --count, as B8 measures it) in the same run; and the
// bridge's memory a board and its CPU time while it only polls.
#include "benchreport.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"
#include "switchload.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Boards = 1000;
constexpr int PollMs = 5000;
constexpr int WarmUp = 200;
constexpr int OneByOne = 2000;
constexpr int Pipelined = 10000;
constexpr int InFlight = 200;
constexpr int DirectExchanges = 3000;
constexpr int IdleSeconds = 60;
constexpr int WaitMs = 60000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program of the build, its output in files of the bench's.
void startQuietly(QProcess &process, const QString &program, const QStringList &arguments, const QString &notes)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(notes);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        qFatal("cannot start %s", qPrintable(program));
}

// CPU time of a process in seconds, user and system, from /proc.
double cpuSeconds(qint64 pid)
{
    const QList<QByteArray> fields = readFile(QStringLiteral("/proc/%1/stat").arg(pid)).split(' ');
    if (fields.size() < 15)
        return -1;
    return (fields.at(13).toLongLong() + fields.at(14).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

qint64 residentKiB(qint64 pid)
{
    return BenchReport::residentKiB(QStringLiteral("/proc/%1/status").arg(pid));
}

QStringList bridgeArguments(quint16 brokerPort, const QString &id, const QString &boardsFile)
{
    return { "bridge", "--broker", QStringLiteral("127.0.0.1:%1").arg(brokerPort), "--bind", "127.0.0.1", "--port", "0", "--poll",
             QString::number(PollMs), "--id", id, "--boards-file", boardsFile };
}

// Waits until count boards say online under vantrel/.
bool waitOnline(quint16 brokerPort, int count)
{
    MqttTestClient watcher(brokerPort);
    if (!watcher.connectToBroker() || !watcher.subscribe("vantrel/+/availability"))
        return false;
    return watcher.waitForCount([](const MqttTestClient::Message &m) { return m.payload == "online"; }, count, WaitMs);
}

QString timeText(const QList<double> &micros)
{
    return QStringLiteral("p50 %1 ms, p99 %2 ms")
            .arg(BenchReport::quantile(micros, 0.5) / 1000, 0, 'f', 3)
            .arg(BenchReport::quantile(micros, 0.99) / 1000, 0, 'f', 3);
}

struct Direct
{
    double rate = 0;
    double p50Ms = 0;
    double p99Ms = 0;
};

// vantrel-cli send --count against one of the boards, its start-up taken
// off by a run of one; the round trips from its closing summary.
Direct directExchange(quint16 boardPort)
{
    auto run = [&](int count, QByteArray *summary) {
        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice());
        const auto started = Clock::now();
        cli.start(QStringLiteral(VANTREL_CLI_PROGRAM),
                  { "send", QStringLiteral("127.0.0.1:%1").arg(boardPort), "--count", QString::number(count),
                    "--timeout", "2000" });
        if (!cli.waitForFinished(WaitMs) || cli.exitCode() != 0)
            qFatal("vantrel-cli send failed: %s", cli.readAllStandardError().constData());
        if (summary)
            *summary = cli.readAllStandardError();
        return std::chrono::duration<double>(Clock::now() - started).count();
    };
    Direct direct;
    QByteArray summary;
    const double once = run(1, nullptr);
    const double many = run(DirectExchanges + 1, &summary);
    direct.rate = DirectExchanges / qMax(many - once, 1e-6);
    static const QRegularExpression times(QStringLiteral("p50 ([0-9.]+) ms, p99 ([0-9.]+) ms"));
    const auto match = times.match(QString::fromLatin1(summary));
    direct.p50Ms = match.captured(1).toDouble();
    direct.p99Ms = match.captured(2).toDouble();
    return direct;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (MosquittoBroker::program().isEmpty()) {
        std::fprintf(stderr, "B10 needs Debian's mosquitto (apt-get install mosquitto)\n");
        return 1;
    }
    QTemporaryDir folder;
    MosquittoBroker broker;
    if (!broker.start())
        qFatal("%s", qPrintable(broker.errorString()));

    // The boards, and a list of them for the bridge.
    QProcess rack;
    const QString rackNotes = folder.filePath("rack");
    startQuietly(rack, QStringLiteral(VANTREL_BOARD_PROGRAM),
                 { "--boards", QString::number(Boards), "--bind", "127.0.0.1", "--port", "0" }, rackNotes);
    for (QDeadlineTimer deadline(WaitMs); readFile(rackNotes).count("listening on ") < Boards;) {
        if (deadline.hasExpired())
            qFatal("the rack did not start");
        QThread::msleep(50);
    }
    static const QRegularExpression listening(QStringLiteral("listening on ([0-9.]+:[0-9]+)"));
    QByteArray all;
    QByteArray first;
    int index = 0;
    for (auto it = listening.globalMatch(QString::fromLatin1(readFile(rackNotes))); it.hasNext(); ++index) {
        const QByteArray line = "b" + QByteArray::number(index) + ' ' + it.next().captured(1).toLatin1() + '\n';
        all += line;
        if (index == 0)
            first = line;
    }
    for (const auto &[name, content] : { std::pair { "boards", all }, std::pair { "one", first } }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the board list");
    }
    const quint16 firstPort = quint16(first.split(':').value(1).trimmed().toUInt());

    QProcess bridge;
    startQuietly(bridge, QStringLiteral(VANTREL_CLI_PROGRAM),
                 bridgeArguments(broker.port(), QStringLiteral("bench"), folder.filePath("boards")),
                 folder.filePath("bridge"));
    if (!waitOnline(broker.port(), Boards))
        qFatal("not every board came online: %s", readFile(folder.filePath("bridge")).right(2000).constData());

    // Through the bridge, then the broker alone, then the direct exchange.
    QList<double> bridgeTimes;
    double bridgeRate = 0;
    {
        SwitchLoad load(broker.port(), [](int key) { return "vantrel/b" + QByteArray::number(key) + "/led/set"; },
                        [](int key) { return "vantrel/b" + QByteArray::number(key) + "/led"; }, "vantrel/+/led");
        if (!load.isReady())
            qFatal("no client for the bridge");
        load.oneByOne(Boards, WarmUp, 2000);
        bridgeTimes = load.oneByOne(Boards, OneByOne, 2000);
        bridgeRate = load.pipelined(Boards, Pipelined, InFlight, WaitMs);
    }
    QList<double> brokerTimes;
    double brokerRate = 0;
    {
        auto echo = [](int key) { return "bench/echo/" + QByteArray::number(key); };
        SwitchLoad load(broker.port(), echo, echo, "bench/echo/#");
        if (!load.isReady())
            qFatal("no client for the broker");
        load.oneByOne(Boards, WarmUp, 2000);
        brokerTimes = load.oneByOne(Boards, OneByOne, 2000);
        brokerRate = load.pipelined(Boards, Pipelined, InFlight, WaitMs);
    }
    const Direct direct = directExchange(firstPort);

    // Memory: the thousand-board bridge after its load, beside one with a single board.
    QProcess single;
    startQuietly(single, QStringLiteral(VANTREL_CLI_PROGRAM),
                 bridgeArguments(broker.port(), QStringLiteral("single"), folder.filePath("one")),
                 folder.filePath("single"));
    QThread::sleep(3);
    const qint64 fleetKiB = residentKiB(bridge.processId());
    const qint64 singleKiB = residentKiB(single.processId());
    single.terminate();
    single.waitForFinished(5000);
    const double perBoardKiB = double(fleetKiB - singleKiB) / (Boards - 1);

    // Idle: nothing but the polls, a thousand every five seconds.
    QThread::sleep(PollMs / 1000);
    const double cpuBefore = cpuSeconds(bridge.processId());
    const auto idleStarted = Clock::now();
    QThread::sleep(IdleSeconds);
    const double idleShare = (cpuSeconds(bridge.processId()) - cpuBefore)
            / std::chrono::duration<double>(Clock::now() - idleStarted).count() * 100;

    const bool bridgeLost = bridgeTimes.size() < OneByOne || bridgeRate <= 0;
    const bool brokerLost = brokerTimes.size() < OneByOne || brokerRate <= 0;
    double bridgeSumUs = 0;
    for (double us : bridgeTimes)
        bridgeSumUs += us;
    const double bridgeSerialRate = bridgeTimes.size() / qMax(bridgeSumUs / 1e6, 1e-9);
    const double slower = qMin(brokerRate, direct.rate);
    const double rateRatio = slower > 0 ? bridgeRate / slower : 0;
    BenchReport::row(QStringLiteral("B10"),
                     QStringLiteral("MQTT bridge, switches a second: set->state on %1 boards, %2 at once")
                             .arg(Boards).arg(InFlight),
                     QStringLiteral("%1/s (one at a time %2/s)%3")
                             .arg(bridgeRate, 0, 'f', 0)
                             .arg(bridgeSerialRate, 0, 'f', 0)
                             .arg(bridgeLost ? ", some LOST" : ""),
                     QStringLiteral("broker's own round trip %1/s, direct exchange %2/s")
                             .arg(brokerRate, 0, 'f', 0).arg(direct.rate, 0, 'f', 0),
                     rateRatio, QStringLiteral("≥ 0.5 of the slower"), rateRatio >= 0.5 && !bridgeLost && !brokerLost);
    const double referenceP99 = BenchReport::quantile(brokerTimes, 0.99) / 1000 + direct.p99Ms;
    const double timeRatio = BenchReport::quantile(bridgeTimes, 0.99) / 1000 / referenceP99;
    BenchReport::row(QStringLiteral("B10"), QStringLiteral("MQTT bridge, set->state time, one switch at a time"),
                     timeText(bridgeTimes),
                     QStringLiteral("broker %1; direct p50 %2 ms, p99 %3 ms")
                             .arg(timeText(brokerTimes)).arg(direct.p50Ms, 0, 'f', 3).arg(direct.p99Ms, 0, 'f', 3),
                     timeRatio, QStringLiteral("p99 < 4 × the sum of both p99s"), timeRatio < 4 && !bridgeLost);
    BenchReport::row(QStringLiteral("B10"),
                     QStringLiteral("MQTT bridge, memory a board (resident, %1 boards against 1)").arg(Boards),
                     QStringLiteral("%1 KiB").arg(perBoardKiB, 0, 'f', 2),
                     QStringLiteral("1 board %1 KiB, %2 boards %3 KiB").arg(singleKiB).arg(Boards).arg(fleetKiB),
                     perBoardKiB / 4, QStringLiteral("< 4 KiB"), perBoardKiB < 4);
    BenchReport::row(QStringLiteral("B10"),
                     QStringLiteral("MQTT bridge at idle, %1 boards polled every %2 s, CPU over %3 s")
                             .arg(Boards).arg(PollMs / 1000).arg(IdleSeconds),
                     QStringLiteral("%1 % of one core").arg(idleShare, 0, 'f', 2), QStringLiteral("5 % of one core"),
                     idleShare / 5, QStringLiteral("< 5 %"), idleShare < 5);

    bridge.terminate();
    bridge.waitForFinished(5000);
    rack.terminate();
    rack.waitForFinished(5000);
    return 0;
}
