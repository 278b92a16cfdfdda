#pragma once

#include <QByteArray>

#include <limits>

// A line's time as a saved log writes it: ISO 8601 local time with
// milliseconds and the UTC offset, "2026-12-16T08:45:12.345+01:00". The
// part up to the second is worked out once a second, not once a line.
class LineTimeText
{
public:
    void append(QByteArray &out, qint64 msecsSinceEpoch);

private:
    void learnSecond(qint64 second);

    qint64 second = std::numeric_limits<qint64>::min();
    QByteArray dateAndSecond;
    QByteArray offset;
};
