// B5 log growth: time per appended line and memory per line as one log
// grows to a million lines.
#include "benchreport.h"
#include "windowshown.h"

#include "logview.h"
#include "tform1.h"

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

#include <cstdio>

namespace {

// Lines are timed in batches this long, with the event loop (repaints
// included) run between batches, untimed, as it runs between datagrams.
constexpr int Batch = 10;
constexpr int Batches = 200;
constexpr int FillStep = 1000;

QByteArray line(qint64 number)
{
    return "192.168.1.200:33333\t<  5> - " + QByteArray::number(number).rightJustified(8, '0');
}

// The median time of one appended line, over Batches batches.
double timedBatches(LogView &log, qint64 *next, const std::function<void()> &beforeEach = {})
{
    QList<double> perLine;
    QElapsedTimer clock;
    for (int b = 0; b < Batches; ++b) {
        if (beforeEach)
            beforeEach();
        QCoreApplication::processEvents();
        clock.start();
        for (int i = 0; i < Batch; ++i)
            log.appendLine(line((*next)++));
        perLine.append(clock.nsecsElapsed() / 1000.0 / Batch);
    }
    return BenchReport::quantile(perLine, 0.5);
}

void fillTo(LogView &log, qint64 *next, qint64 lines)
{
    while (log.document()->blockCount() < lines) {
        for (int i = 0; i < FillStep && log.document()->blockCount() < lines; ++i)
            log.appendLine(line((*next)++));
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TForm1 form(0);
    form.show();
    auto *log = form.findChild<LogView *>(QStringLiteral("Mem_CMD_from_WIZ"));
    if (!log)
        qFatal("log missing");
    QCoreApplication::processEvents();
    qint64 next = 0;

    // At 10 lines: a log cleared and filled to 10 before every batch.
    const double at10 = timedBatches(*log, &next, [&] {
        log->clear();
        for (int i = 0; i < 10; ++i)
            log->appendLine(line(next++));
    });
    log->clear();
    QCoreApplication::processEvents();
    const qint64 rssEmpty = WindowShown::residentKiB();

    fillTo(*log, &next, 100000);
    const qint64 rss100k = WindowShown::residentKiB();
    const double at100k = timedBatches(*log, &next);
    fillTo(*log, &next, 1000000);
    const qint64 rss1m = WindowShown::residentKiB();
    const double at1m = timedBatches(*log, &next);

    const double perLine100k = (rss100k - rssEmpty) * 1024.0 / 100000;
    const double perLine1m = (rss1m - rssEmpty) * 1024.0 / 1000000;
    std::printf("B5 %d-byte lines: %.1f µs at 10 lines, %.1f µs at 100000 (%.0f bytes/line), "
                "%.1f µs at 1000000 (%.0f bytes/line, RSS %lld MiB)\n",
                int(line(0).size()), at10, at100k, perLine100k, at1m, perLine1m, rss1m / 1024);
    const double ratio = at1m / at10;
    BenchReport::row(QStringLiteral("B5"),
                     QStringLiteral("log growth: append time per line at 10 / 100,000 / 1,000,000 lines (%1)")
                             .arg(BenchReport::platformName()),
                     QStringLiteral("%1 / %2 / %3 µs; %4 / %5 bytes a line at 100,000 / 1,000,000")
                             .arg(at10, 0, 'f', 1).arg(at100k, 0, 'f', 1).arg(at1m, 0, 'f', 1)
                             .arg(perLine100k, 0, 'f', 0).arg(perLine1m, 0, 'f', 0),
                     QStringLiteral("itself at 10 lines"), ratio, QStringLiteral("≤ 1.5 at 1,000,000"),
                     ratio <= 1.5);
    return 0;
}
