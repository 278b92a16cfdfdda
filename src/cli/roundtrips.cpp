#include "roundtrips.h"

#include <algorithm>
#include <cmath>

double RoundTrips::percentile(double p) const
{
    if (times.isEmpty())
        return -1;
    QList<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = qsizetype(std::ceil(p / 100 * sorted.size()));
    return sorted.at(std::clamp<qsizetype>(rank, 1, sorted.size()) - 1);
}

QString RoundTrips::summary() const
{
    QString text = QStringLiteral("sent %1, answered %2, broken %3, lost %4, failed %5")
                           .arg(sentCount).arg(times.size()).arg(brokenCount).arg(lostCount)
                           .arg(failedCount);
    if (times.isEmpty())
        return text + QStringLiteral("; no round-trip");
    return text + QStringLiteral("; round-trip p50 %1 ms, p99 %2 ms")
                          .arg(percentile(50), 0, 'f', 3).arg(percentile(99), 0, 'f', 3);
}
