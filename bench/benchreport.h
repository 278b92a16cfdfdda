#pragma once

#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>

// Figures shared by the benchmark programs. Every result line starts with
// "ROW|", which bench/run gathers into one table.
namespace BenchReport {

// The q-quantile (0..1) of the samples.
inline double quantile(QList<double> samples, double q)
{
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const qsizetype index = qMin(samples.size() - 1, qsizetype(q * double(samples.size())));
    return samples[index];
}

// One table row: figure, what, Vantrel, reference, ratio, target, whether met.
inline void row(const QString &figure, const QString &what, const QString &vantrel,
                const QString &reference, double ratio, const QString &target, bool met)
{
    std::printf("ROW|%s|%s|%s|%s|%.2f|%s|%s\n", qPrintable(figure), qPrintable(what),
                qPrintable(vantrel), qPrintable(reference), ratio, qPrintable(target),
                met ? "met" : "MISSED");
    std::fflush(stdout);
}

// VmRSS from a /proc/.../status file, or -1.
inline qint64 residentKiB(const QString &statusFile)
{
    QFile status(statusFile);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline QString platformName()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() ? QStringLiteral("default") : QString::fromLatin1(platform);
}

} // namespace BenchReport
