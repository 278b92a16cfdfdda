#include "stallprobe.h"

StallProbe::StallProbe(QObject *parent)
    : QObject(parent)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(TickMs);
    connect(&timer, &QTimer::timeout, this, &StallProbe::tick);
}

void StallProbe::start()
{
    longest = 0;
    clock.start();
    timer.start();
}

void StallProbe::tick()
{
    longest = qMax(longest, clock.restart());
}
