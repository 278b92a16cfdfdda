#include "stopsignals.h"

#include <csignal>

namespace {

// A handler may only store a flag; the event loop looks at it.
volatile std::sig_atomic_t caughtSignal = 0;

void remember(int signalNumber)
{
    caughtSignal = signalNumber;
}

// Short enough that a stop feels immediate, long enough to cost nothing.
constexpr int PollIntervalMs = 50;

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    std::signal(SIGINT, remember);
    std::signal(SIGTERM, remember);
    connect(&poll, &QTimer::timeout, this, &StopSignals::check);
    poll.start(PollIntervalMs);
}

void StopSignals::check()
{
    if (caughtSignal != 0)
        emit stopRequested(caughtSignal);
}
