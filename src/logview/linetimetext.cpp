#include "linetimetext.h"

#include <QDateTime>

#include <cstdlib>

void LineTimeText::append(QByteArray &out, qint64 msecsSinceEpoch)
{
    // Rounded down, so that a time before the epoch keeps its own second.
    const qint64 lineSecond = msecsSinceEpoch / 1000 - (msecsSinceEpoch % 1000 < 0 ? 1 : 0);
    if (lineSecond != second)
        learnSecond(lineSecond);
    const int millis = int(msecsSinceEpoch - lineSecond * 1000);
    const char fraction[4] = { '.', char('0' + millis / 100), char('0' + millis / 10 % 10),
                               char('0' + millis % 10) };
    out.append(dateAndSecond).append(fraction, sizeof fraction).append(offset);
}

void LineTimeText::learnSecond(qint64 lineSecond)
{
    second = lineSecond;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(lineSecond * 1000);
    dateAndSecond = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1();
    // ISO 8601 offsets are whole minutes; Qt reads no seconds there either.
    const int minutes = std::abs(local.offsetFromUtc()) / 60;
    offset = (local.offsetFromUtc() < 0 ? "-" : "+") + QByteArray::number(minutes / 60).rightJustified(2, '0')
            + ':' + QByteArray::number(minutes % 60).rightJustified(2, '0');
}
