#pragma once

#include <QList>
#include <QString>

// What many exchanges came to, for the closing summary.
class RoundTrips
{
public:
    void sent() { ++sentCount; }
    void answered(double ms) { times.append(ms); }
    void broken() { ++brokenCount; }
    void lost() { ++lostCount; }
    void failed() { ++failedCount; }

    // "sent 3, answered 2, broken 0, lost 1, failed 0; round-trip p50 0.210 ms, p99 0.380 ms"
    QString summary() const;

    // Nearest rank; p in (0, 100]. Negative with no answered exchange.
    double percentile(double p) const;

private:
    QList<double> times;
    int sentCount = 0;
    int brokenCount = 0;
    int lostCount = 0;
    int failedCount = 0;
};
