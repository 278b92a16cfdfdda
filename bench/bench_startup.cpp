// B4 start-up and footprint: starts the window program and the empty-window
// program in turn and times each from process start until it is started: its
// window shown and, for the window program, a command answered on its port.
//   bench_startup                      the two programs beside this one
//   bench_startup --label L --window "wine Vantrel.exe" --port 33333
//                 --reference "wine bench_emptywindow.exe"
// A window program run by --window need not say "shown": an answer from its
// port then stands for it (the program answers from its window's event loop,
// which runs only once the window is shown).
#include "benchreport.h"
#include "commandframe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int Runs = 11;
constexpr int WaitMs = 20000;
constexpr int ResendMs = 5;

struct Start
{
    double startedMs = -1;
    qint64 rssKiB = -1;
};

// Asks the program's port for an answer, over loopback only.
class Prober
{
public:
    Prober()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in self {};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self);
    }
    ~Prober() { ::close(fd); }

    void ask(quint16 port)
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray command = CommandFrame::build(5, QByteArrayLiteral("start"));
        ::sendto(fd, command.constData(), size_t(command.size()), 0,
                 reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    bool answered(int waitMs)
    {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, waitMs) <= 0)
            return false;
        char reply[512];
        return ::recv(fd, reply, sizeof reply, 0) >= 3 && reply[0] == '{';
    }

private:
    int fd = -1;
};

// The program says "port N" once listening, "shown" once its window is
// painted, "rss K" a second later. port: where it listens if it says nothing.
// weighOutside: read every program's resident memory from /proc, as for one
// that says nothing (under Wine a program's own figure leaves Wine out).
Start startOnce(const QStringList &command, quint16 port, bool weighOutside)
{
    Start result;
    Prober prober;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(command.first(), command.mid(1));
    QByteArray output;
    double shownMs = -1, answeredMs = -1;
    qint64 lastAsk = -ResendMs;
    const bool saysShown = port == 0;
    while (clock.elapsed() < WaitMs && process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(port && answeredMs < 0 ? 0 : 1)) {
            // A Windows program's text-mode output ends its lines with \r\n.
            output += process.readAllStandardOutput().replace("\r", "");
            if (shownMs < 0 && output.contains("shown\n"))
                shownMs = clock.nsecsElapsed() / 1e6;
            const qsizetype said = output.indexOf("port ");
            if (!port && said >= 0 && output.indexOf('\n', said) > 0)
                port = quint16(output.mid(said + 5, output.indexOf('\n', said) - said - 5).toUInt());
        }
        if (port && answeredMs < 0) {
            if (clock.elapsed() - lastAsk >= ResendMs) {
                prober.ask(port);
                lastAsk = clock.elapsed();
            }
            if (prober.answered(1))
                answeredMs = clock.nsecsElapsed() / 1e6;
        }
        const bool started = (shownMs >= 0 || !saysShown) && (answeredMs >= 0 || !port);
        if (started && result.startedMs < 0)
            result.startedMs = std::max(shownMs, answeredMs);
        const qsizetype rss = weighOutside ? -1 : output.indexOf("rss ");
        if (rss >= 0 && output.indexOf('\n', rss) > 0) {
            result.rssKiB = output.mid(rss + 4, output.indexOf('\n', rss) - rss - 4).toLongLong();
            break;
        }
        // A program that says nothing is weighed a second after it started.
        if ((!saysShown || weighOutside) && result.startedMs >= 0
            && clock.elapsed() >= result.startedMs + 1000) {
            result.rssKiB = BenchReport::residentKiB(QStringLiteral("/proc/%1/status").arg(process.processId()));
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(1000);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    QStringList window { folder + QStringLiteral("/bench_vantrelwindow") };
    QStringList reference { folder + QStringLiteral("/bench_emptywindow") };
    QString label = BenchReport::platformName();
    quint16 port = 0;
    bool weighOutside = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString name = args[i];
        if (name == QLatin1String("--weigh-outside")) {
            weighOutside = true;
            continue;
        }
        if (i + 1 == args.size())
            break;
        const QString value = args[++i];
        if (name == QLatin1String("--window"))
            window = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else if (name == QLatin1String("--reference"))
            reference = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else if (name == QLatin1String("--port"))
            port = quint16(value.toUInt());
        else if (name == QLatin1String("--label"))
            label = value;
    }
    QList<double> vantrelMs, emptyMs, vantrelKiB, emptyKiB;
    // Alternating, so that both meet the same state of the machine.
    for (int i = 0; i < Runs; ++i) {
        const Start vantrel = startOnce(window, port, weighOutside);
        const Start empty = startOnce(reference, 0, weighOutside);
        if (vantrel.startedMs < 0 || empty.startedMs < 0) {
            std::fprintf(stderr, "a window program did not report (window %.1f ms, reference %.1f ms)\n",
                         vantrel.startedMs, empty.startedMs);
            return 1;
        }
        vantrelMs.append(vantrel.startedMs);
        emptyMs.append(empty.startedMs);
        vantrelKiB.append(vantrel.rssKiB);
        emptyKiB.append(empty.rssKiB);
    }
    const double startRatio = BenchReport::quantile(vantrelMs, 0.5) / BenchReport::quantile(emptyMs, 0.5);
    BenchReport::row(QStringLiteral("B4"),
                     QStringLiteral("start-up, process start to window shown and a command answered, median of %1 (%2)")
                             .arg(Runs).arg(label),
                     QStringLiteral("%1 ms").arg(BenchReport::quantile(vantrelMs, 0.5), 0, 'f', 1),
                     QStringLiteral("%1 ms").arg(BenchReport::quantile(emptyMs, 0.5), 0, 'f', 1),
                     startRatio, QStringLiteral("≤ 1.5"), startRatio <= 1.5);
    const double vantrelRss = BenchReport::quantile(vantrelKiB, 0.5);
    const double emptyRss = BenchReport::quantile(emptyKiB, 0.5);
    if (vantrelRss < 0 || emptyRss < 0)
        return 0;
    const double memoryRatio = vantrelRss / emptyRss;
    BenchReport::row(QStringLiteral("B4"), QStringLiteral("resident memory 1 s after shown (%1)").arg(label),
                     QStringLiteral("%1 KiB").arg(vantrelRss), QStringLiteral("%1 KiB").arg(emptyRss), memoryRatio, QStringLiteral("≤ 1.3"), memoryRatio <= 1.3);
    return 0;
}
