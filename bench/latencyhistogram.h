#pragma once

#include <QtGlobal>

#include <array>
#include <cmath>

// Latencies in fixed logarithmic bins, 5 % apart from 10 µs to about 100 s:
// a minute's figures cost the same memory at any rate, so a long run's own
// bookkeeping does not grow with its traffic.
class LatencyHistogram
{
public:
    static constexpr double SmallestUs = 10;
    static constexpr double Step = 1.05;
    static constexpr int Bins = 332;

    void add(double microseconds)
    {
        const double steps = microseconds > SmallestUs ? std::log(microseconds / SmallestUs) / std::log(Step) : 0;
        ++bins[size_t(qBound(0, int(steps), Bins - 1))];
        ++total;
    }

    void merge(const LatencyHistogram &other)
    {
        for (int i = 0; i < Bins; ++i)
            bins[size_t(i)] += other.bins[size_t(i)];
        total += other.total;
    }

    // The upper edge of the bin holding the q-quantile (0..1); 0 when empty.
    double quantile(double q) const
    {
        if (total == 0)
            return 0;
        const quint64 rank = quint64(std::ceil(q * double(total)));
        quint64 seen = 0;
        for (int i = 0; i < Bins; ++i) {
            seen += bins[size_t(i)];
            if (seen >= qMax<quint64>(rank, 1))
                return SmallestUs * std::pow(Step, i + 1);
        }
        return SmallestUs * std::pow(Step, Bins);
    }

    quint64 count() const { return total; }

private:
    std::array<quint32, Bins> bins {};
    quint64 total = 0;
};
