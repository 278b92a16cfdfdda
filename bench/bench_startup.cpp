// B4 start-up and footprint: starts the window program and the empty-window
// program in turn and times each from process start to "shown".
#include "benchreport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

constexpr int Runs = 11;

struct Start
{
    double shownMs = -1;
    qint64 rssKiB = -1;
};

Start startOnce(const QString &program)
{
    Start result;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    QByteArray output;
    while (process.waitForReadyRead(10000)) {
        output += process.readAllStandardOutput();
        if (result.shownMs < 0 && output.contains("shown\n"))
            result.shownMs = clock.nsecsElapsed() / 1e6;
        const qsizetype rss = output.indexOf("rss ");
        if (rss >= 0 && output.indexOf('\n', rss) > 0) {
            result.rssKiB = output.mid(rss + 4, output.indexOf('\n', rss) - rss - 4).toLongLong();
            break;
        }
    }
    if (!process.waitForFinished(10000))
        process.kill();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    QList<double> vantrelMs, emptyMs, vantrelKiB, emptyKiB;
    // Alternating, so that both meet the same state of the machine.
    for (int i = 0; i < Runs; ++i) {
        const Start vantrel = startOnce(folder + QStringLiteral("/bench_vantrelwindow"));
        const Start empty = startOnce(folder + QStringLiteral("/bench_emptywindow"));
        if (vantrel.shownMs < 0 || empty.shownMs < 0 || vantrel.rssKiB < 0 || empty.rssKiB < 0) {
            std::fprintf(stderr, "a window program did not report\n");
            return 1;
        }
        vantrelMs.append(vantrel.shownMs);
        emptyMs.append(empty.shownMs);
        vantrelKiB.append(vantrel.rssKiB);
        emptyKiB.append(empty.rssKiB);
    }
    const QString platform = BenchReport::platformName();
    const double startRatio = BenchReport::quantile(vantrelMs, 0.5) / BenchReport::quantile(emptyMs, 0.5);
    BenchReport::row(QStringLiteral("B4"),
                     QStringLiteral("start-up, process start to window shown, median of %1 (%2)").arg(Runs).arg(platform),
                     QStringLiteral("%1 ms").arg(BenchReport::quantile(vantrelMs, 0.5), 0, 'f', 1),
                     QStringLiteral("%1 ms").arg(BenchReport::quantile(emptyMs, 0.5), 0, 'f', 1),
                     startRatio, QStringLiteral("≤ 1.5"), startRatio <= 1.5);
    const double memoryRatio = BenchReport::quantile(vantrelKiB, 0.5) / BenchReport::quantile(emptyKiB, 0.5);
    BenchReport::row(QStringLiteral("B4"),
                     QStringLiteral("resident memory 1 s after shown (%1)").arg(platform),
                     QStringLiteral("%1 KiB").arg(BenchReport::quantile(vantrelKiB, 0.5)),
                     QStringLiteral("%1 KiB").arg(BenchReport::quantile(emptyKiB, 0.5)),
                     memoryRatio, QStringLiteral("≤ 1.3"), memoryRatio <= 1.3);
    return 0;
}
