// B5 log growth: time per appended line and memory per line as one log
// grows to ten million lines. B6: the window's work with ten million lines
// in each of two logs, beside the same work with ten lines in each.
#include "benchreport.h"
#include "windowshown.h"

#include "logview.h"
#include "numberedtrafficline.h"
#include "tform1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <functional>

#include <cstdio>

namespace {

// Lines are timed in batches this long, with the event loop (repaints
// included) run between batches, untimed, as it runs between datagrams.
constexpr int Batch = 10;
constexpr int Batches = 200;
constexpr int FillStep = 1000;
constexpr qint64 Million = 1000000;
// Each window operation is timed this often.
constexpr int Repeats = 21;
constexpr double FrameMs = 16;

// The time of one appended line in a batch, after the event loop has run.
double timedBatch(LogView &log, qint64 *next)
{
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Batch; ++i)
        log.appendLine(numberedTrafficLine((*next)++));
    return clock.nsecsElapsed() / 1000.0 / Batch;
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
            log.appendLine(numberedTrafficLine((*next)++));
        perLine.append(clock.nsecsElapsed() / 1000.0 / Batch);
    }
    return BenchReport::quantile(perLine, 0.5);
}

struct Paired
{
    double small = 0;
    double large = 0;
};

// The large log's batches alternate with batches on a log held at 10 lines,
// so both medians come from the same moments of a shared machine.
Paired pairedBatches(LogView &large, LogView &small, qint64 *next)
{
    QList<double> smallTimes;
    QList<double> largeTimes;
    for (int b = 0; b < Batches; ++b) {
        small.clear();
        for (int i = 0; i < 10; ++i)
            small.appendLine(numberedTrafficLine((*next)++));
        smallTimes.append(timedBatch(small, next));
        largeTimes.append(timedBatch(large, next));
    }
    small.clear();
    return { BenchReport::quantile(smallTimes, 0.5), BenchReport::quantile(largeTimes, 0.5) };
}

void fillTo(LogView &log, qint64 *next, qint64 lines)
{
    while (log.lines().lineCount() < lines) {
        for (int i = 0; i < FillStep && log.lines().lineCount() < lines; ++i)
            log.appendLine(numberedTrafficLine((*next)++));
        QCoreApplication::processEvents();
    }
}

double bytesPerLine(qint64 rssFrom, qint64 rssTo, qint64 lines)
{
    return (rssTo - rssFrom) * 1024.0 / lines;
}

struct Operation
{
    QString name;
    std::function<void()> run;
};

struct Timing
{
    double medianMs = 0;
    double slowestMs = 0;
};

// Each operation Repeats times after one untimed run, in milliseconds;
// each run includes the repaint it causes, done at once.
QList<Timing> timed(const QList<Operation> &operations)
{
    QList<Timing> result;
    for (const Operation &operation : operations) {
        operation.run();
        QList<double> times;
        for (int r = 0; r < Repeats; ++r) {
            QCoreApplication::processEvents();
            QElapsedTimer clock;
            clock.start();
            operation.run();
            times.append(clock.nsecsElapsed() / 1e6);
        }
        result.append({ BenchReport::quantile(times, 0.5), BenchReport::quantile(times, 1.0) });
    }
    return result;
}

QList<Operation> windowOperations(TForm1 &form, LogView &log)
{
    QScrollBar *bar = log.verticalScrollBar();
    auto painted = [&log] { log.viewport()->repaint(); };
    return {
        { QStringLiteral("scroll to top"), [=] { bar->setValue(0); painted(); } },
        { QStringLiteral("scroll to end"), [=] { bar->setValue(0); bar->setValue(bar->maximum()); painted(); } },
        { QStringLiteral("one page"), [=] {
              bar->triggerAction(bar->value() > bar->pageStep() ? QScrollBar::SliderPageStepSub
                                                                : QScrollBar::SliderPageStepAdd);
              painted();
          } },
        { QStringLiteral("resize log"), [&log, painted] {
              log.resize(log.width() == 361 ? 401 : 361, log.height());
              painted();
          } },
        { QStringLiteral("resize window"), [&form] {
              form.resize(form.width() == 900 ? 950 : 900, form.height());
              form.repaint();
          } },
        // What the window system asks for when the window is uncovered.
        { QStringLiteral("full repaint"), [&form] { form.grab(); } },
    };
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TForm1 form(0);
    form.show();
    auto *log = form.findChild<LogView *>(QStringLiteral("Mem_CMD_from_WIZ"));
    auto *second = form.findChild<LogView *>(QStringLiteral("Mem_Response_to_WIZ"));
    if (!log || !second)
        qFatal("log missing");
    QCoreApplication::processEvents();
    qint64 next = 0;

    // At 10 lines: a log cleared and filled to 10 before every batch.
    const double at10 = timedBatches(*log, &next, [&] {
        log->clear();
        for (int i = 0; i < 10; ++i)
            log->appendLine(numberedTrafficLine(next++));
    });
    log->clear();
    for (int i = 0; i < 10; ++i) {
        log->appendLine(numberedTrafficLine(i));
        second->appendLine(numberedTrafficLine(i));
    }
    const QList<Operation> operations = windowOperations(form, *log);
    const QList<Timing> small = timed(operations);
    log->clear();
    second->clear();
    QCoreApplication::processEvents();
    const qint64 rssEmpty = WindowShown::residentKiB();

    fillTo(*log, &next, Million);
    const qint64 rss1m = WindowShown::residentKiB();
    const Paired at1m = pairedBatches(*log, *second, &next);
    fillTo(*log, &next, 10 * Million);
    const qint64 rss10m = WindowShown::residentKiB();
    const Paired at10m = pairedBatches(*log, *second, &next);

    const double perLine1m = bytesPerLine(rssEmpty, rss1m, Million);
    const double perLine10m = bytesPerLine(rssEmpty, rss10m, 10 * Million);
    std::printf("B5 %d-byte lines: %.2f µs at 10 lines at the start; at 1 M %.2f µs (10 lines beside it %.2f, "
                "%.1f bytes/line); at 10 M %.2f µs (10 lines beside it %.2f, %.1f bytes/line, RSS %lld MiB)\n",
                int(numberedTrafficLine(0).size()), at10, at1m.large, at1m.small, perLine1m, at10m.large, at10m.small,
                perLine10m, rss10m / 1024);
    const double ratio = at10m.large / at10m.small;
    BenchReport::row(QStringLiteral("B5"),
                     QStringLiteral("log growth: append time per line at 1,000,000 / 10,000,000 lines (%1)")
                             .arg(BenchReport::platformName()),
                     QStringLiteral("%1 / %2 µs").arg(at1m.large, 0, 'f', 2).arg(at10m.large, 0, 'f', 2),
                     QStringLiteral("a log at 10 lines, batches taken in turn: %1 / %2 µs")
                             .arg(at1m.small, 0, 'f', 2).arg(at10m.small, 0, 'f', 2),
                     ratio, QStringLiteral("≤ 1.2 at 10,000,000"),
                     ratio <= 1.2);
    const double worstBytes = std::max(perLine1m, perLine10m);
    BenchReport::row(QStringLiteral("B5"),
                     QStringLiteral("log memory: RSS growth per 36-byte line at 1,000,000 / 10,000,000 lines (%1)")
                             .arg(BenchReport::platformName()),
                     QStringLiteral("%1 / %2 bytes").arg(perLine1m, 0, 'f', 1).arg(perLine10m, 0, 'f', 1),
                     QStringLiteral("36 bytes of text"), worstBytes / 36, QStringLiteral("≤ 64 bytes"),
                     worstBytes <= 64);

    // B6: a second log to ten million as well, then the window's work.
    qint64 secondNext = 0;
    fillTo(*second, &secondNext, 10 * Million);
    const QList<Timing> large = timed(operations);
    QStringList parts;
    QStringList referenceParts;
    QStringList slowestParts;
    double worst = 0;
    double worstRatio = 0;
    for (int i = 0; i < operations.size(); ++i) {
        parts.append(QStringLiteral("%1 %2").arg(operations[i].name).arg(large[i].medianMs, 0, 'f', 2));
        referenceParts.append(QStringLiteral("%1").arg(small[i].medianMs, 0, 'f', 2));
        slowestParts.append(QStringLiteral("%1").arg(large[i].slowestMs, 0, 'f', 2));
        worst = std::max(worst, large[i].medianMs);
        worstRatio = std::max(worstRatio, large[i].medianMs / std::max(small[i].medianMs, 0.01));
    }
    std::printf("B6 median of %d, ms, 10 M lines in two logs: %s (slowest: %s; 10 lines: %s)\n", Repeats,
                qPrintable(parts.join(QStringLiteral(", "))), qPrintable(slowestParts.join(QStringLiteral(" / "))),
                qPrintable(referenceParts.join(QStringLiteral(" / "))));

    // Not a target: the box narrowed so that every line wraps anew.
    QElapsedTimer clock;
    clock.start();
    log->resize(200, log->height());
    log->viewport()->repaint();
    const double rewrapMs = clock.nsecsElapsed() / 1e6;
    log->resize(361, log->height());
    std::printf("B6 note: narrowing a 10 M-line log so every line wraps anew: %.0f ms\n", rewrapMs);

    BenchReport::row(QStringLiteral("B6"),
                     QStringLiteral("10,000,000 lines in each of two logs: median of %1 scroll to top, to end, one page, "
                                    "log resize, window resize, full repaint (%2)")
                             .arg(Repeats).arg(BenchReport::platformName()),
                     parts.join(QStringLiteral(", ")) + QStringLiteral(" ms"),
                     QStringLiteral("same with 10 lines: ") + referenceParts.join(QStringLiteral(" / ")) + QStringLiteral(" ms"),
                     worstRatio, QStringLiteral("each ≤ 16 ms"), worst <= FrameMs);
    return 0;
}
