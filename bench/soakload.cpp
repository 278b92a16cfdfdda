#include "soakload.h"

#include <limits>

SoakLoad::SoakLoad(const Settings &settings)
    : settings(settings),
      sentAtNs(InFlight)
{
    sender = std::thread([this] { sendLoop(); });
    receiver = std::thread([this] { answerLoop(); });
}

SoakLoad::~SoakLoad()
{
    sending = false;
    stopping = true;
    sender.join();
    receiver.join();
}

QByteArray SoakLoad::command(quint64 n)
{
    switch (n % 10) {
    case 0:
        return CommandFrame::build(1, QByteArray());
    case 5:
        return CommandFrame::build(200, QByteArray());
    default:
        return CommandFrame::build(5, QByteArrayLiteral("soak"));
    }
}

SoakLoad::Counts SoakLoad::counts() const
{
    return { sent.load(), answered.load(), wrong.load() };
}

SoakLoad::Timings SoakLoad::takeTimings()
{
    const std::lock_guard lock(timingMutex);
    const Timings taken = timings;
    timings = Timings();
    return taken;
}

qint64 SoakLoad::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void SoakLoad::windowWaitStarted()
{
    const std::lock_guard lock(waitMutex);
    waits[waitCount % WaitsKept] = { nowNs(), std::numeric_limits<qint64>::max() };
    ++waitCount;
}

void SoakLoad::windowWaitEnded()
{
    const std::lock_guard lock(waitMutex);
    if (waitCount > 0)
        waits[(waitCount - 1) % WaitsKept].endNs = nowNs();
}

bool SoakLoad::metWait(qint64 fromNs, qint64 toNs) const
{
    const std::lock_guard lock(waitMutex);
    for (size_t i = 0; i < qMin(waitCount, WaitsKept); ++i) {
        if (waits[i].startNs <= toNs && waits[i].endNs >= fromNs)
            return true;
    }
    return false;
}

void SoakLoad::sendLoop()
{
    const auto started = Clock::now();
    const auto deadline = started + settings.runFor;
    auto nextBurst = started + std::chrono::seconds(settings.burstEverySeconds);
    quint64 steady = 0;
    const auto sendOne = [this] {
        const quint64 n = sent.load(std::memory_order_relaxed);
        // Never more on their way than there is room to time them.
        if (n - answered.load() >= InFlight)
            return false;
        sentAtNs[n % InFlight] = nowNs();
        // Counted before it goes: its answer may come back at once.
        sent.store(n + 1, std::memory_order_release);
        // Loopback refuses only for want of buffers, and only for a moment;
        // a command that never went out would shift every answer after it.
        for (int attempt = 0; !peer.send(settings.listenerPort, command(n)); ++attempt) {
            if (attempt == 1000)
                qFatal("soak: cannot send to the window's listener");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    while (sending && Clock::now() < deadline) {
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        while (steady < quint64(seconds * settings.perSecond) && sendOne())
            ++steady;
        if (Clock::now() >= nextBurst) {
            const qint64 burstStart = nowNs();
            for (int i = 0; i < settings.burstSize && sendOne(); ++i) {
            }
            if (metWait(burstStart, nowNs())) {
                const std::lock_guard lock(timingMutex);
                ++timings.burstsInWait;
            }
            nextBurst += std::chrono::seconds(settings.burstEverySeconds);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SoakLoad::answerLoop()
{
    while (!stopping) {
        const auto answer = peer.receive(20);
        if (!answer)
            continue;
        const qint64 now = nowNs();
        const quint64 n = answered.load(std::memory_order_relaxed);
        if (n >= sent.load(std::memory_order_acquire)) {
            ++wrong;
            continue;
        }
        if (*answer != AnswerRules::answerFrame(command(n), &expectedLed))
            ++wrong;
        const qint64 sentAt = sentAtNs[n % InFlight];
        const double us = (now - sentAt) / 1000.0;
        const bool held = metWait(sentAt, now);
        {
            const std::lock_guard lock(timingMutex);
            timings.all.add(us);
            if (!held)
                timings.clear.add(us);
        }
        answered.store(n + 1);
    }
}
