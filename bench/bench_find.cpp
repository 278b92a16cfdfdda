// B11 find: a search that finds nothing, one full pass over a log of ten
// million lines, with and without matching case, beside glibc's memmem over
// one flat copy of the same bytes in the same run.
#include "benchreport.h"

#include "linestore.h"
#include "logfinder.h"
#include "numberedtrafficline.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr qint64 Lines = 10000000;
constexpr int Repeats = 7;
// Not in any line, in any case.
const QByteArray Absent("OFFLINE");

// Median milliseconds of Repeats runs of work; check says each run's result was right.
double medianMs(const std::function<bool()> &work)
{
    QList<double> times;
    for (int i = 0; i < Repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!work()) {
            std::fprintf(stderr, "bench_find: a pass found what is not there\n");
            std::exit(1);
        }
        times.append(clock.nsecsElapsed() / 1e6);
    }
    return BenchReport::quantile(times, 0.5);
}

QString rate(qint64 bytes, double ms)
{
    return QStringLiteral("%1 GB/s (%2 ms)").arg(bytes / ms / 1e6, 0, 'f', 2).arg(ms, 0, 'f', 1);
}

} // namespace

int main()
{
    LineStore store;
    for (qint64 i = 0; i < Lines; ++i)
        store.append(numberedTrafficLine(i));
    QByteArray flat;
    for (int b = 0; b < store.blockCount(); ++b)
        flat.append(store.block(b).bytes);
    const qint64 bytes = flat.size();

    const double reference = medianMs([&] {
        return memmem(flat.constData(), size_t(flat.size()), Absent.constData(), size_t(Absent.size())) == nullptr;
    });
    LogFinder finder(store);
    auto pass = [&](bool matchCase) {
        return medianMs([&] {
            finder.start(Absent, LineStore::Pos(), LogFinder::Direction::Forward, matchCase);
            return finder.run() == LogFinder::Result::NotFound;
        });
    };
    const double exact = pass(true);
    const double folded = pass(false);

    const QString what = QStringLiteral("find, a full pass that finds nothing, 10,000,000 lines (%1 MB), %2");
    const QString ref = QStringLiteral("memmem over one flat copy: ") + rate(bytes, reference);
    BenchReport::row("B11", what.arg(bytes / 1000000).arg(QStringLiteral("match case")), rate(bytes, exact), ref,
                     reference / exact, QStringLiteral("≥ 0.5"), reference / exact >= 0.5);
    BenchReport::row("B11", what.arg(bytes / 1000000).arg(QStringLiteral("ignoring case")), rate(bytes, folded), ref,
                     reference / folded, QStringLiteral("≥ 0.5"), reference / folded >= 0.5);
    return 0;
}
