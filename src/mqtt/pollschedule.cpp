#include "pollschedule.h"

PollSchedule::PollSchedule(Poll poll, QObject *parent)
    : QObject(parent),
      poll(std::move(poll))
{
    connect(&timer, &QTimer::timeout, this, &PollSchedule::due);
}

void PollSchedule::start(int interval, int boardCount)
{
    intervalMs = interval;
    boards = boardCount;
    restart();
}

void PollSchedule::stop()
{
    timer.stop();
}

void PollSchedule::setBoardCount(int count)
{
    boards = count;
    stale = true;
}

void PollSchedule::restart()
{
    timer.start(qBound(MinStepMs, intervalMs / qMax(1, boards), intervalMs));
    clock.start();
    done = 0;
    stale = false;
    due();
}

void PollSchedule::due()
{
    if (stale) {
        restart();
        return;
    }
    if (boards == 0)
        return;
    // Polls owed by now, the first one at once.
    const qint64 owed = clock.elapsed() * boards / intervalMs + 1;
    for (; done < owed; ++done)
        poll(int(done % boards));
}
