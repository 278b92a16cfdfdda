#pragma once

#include "commandframe.h"
#include "answerrules.h"
#include "latencyhistogram.h"
#include "loopbackpeer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// The board's own commands for the soak: one peer on 127.0.0.1 sends them to
// the window's listener at a steady rate, with a burst now and then, until
// told to stop or its time is up. The window answers one at a time in arrival
// order, so the n-th answer belongs to the n-th command; each is checked
// against the window's reply rules and timed.
class SoakLoad
{
public:
    struct Settings
    {
        quint16 listenerPort = 0;
        int perSecond = 200;
        int burstSize = 100;
        int burstEverySeconds = 15;
        std::chrono::seconds runFor { 0 };
    };
    struct Counts
    {
        quint64 sent = 0;
        quint64 answered = 0;
        quint64 wrong = 0;
    };
    // A stretch of answers: all of them, and those whose command found the
    // window free, that is met no time-out wait between its send and its
    // answer. The window answers nothing while it waits out a silent board,
    // so the two tell the window's own pace from the load's waits.
    struct Timings
    {
        LatencyHistogram all;
        LatencyHistogram clear;
        quint64 heldByWait() const { return all.count() - clear.count(); }
        quint64 burstsInWait = 0;
    };

    explicit SoakLoad(const Settings &settings);
    ~SoakLoad();
    SoakLoad(const SoakLoad &) = delete;
    SoakLoad &operator=(const SoakLoad &) = delete;

    // Stops sending; answers are still taken until the destructor.
    void stopSending() { sending = false; }
    Counts counts() const;
    // The timings since the last call; the next ones start afresh.
    Timings takeTimings();
    // The window's thread starts and ends waiting out a silent board.
    void windowWaitStarted();
    void windowWaitEnded();

    // The n-th command of the run: mostly plain commands, some toggle
    // requests and some of the command that has nothing to say.
    static QByteArray command(quint64 n);

private:
    using Clock = std::chrono::steady_clock;
    // Commands on their way at once; far above a burst and what arrives
    // while the window waits out a send.
    static constexpr size_t InFlight = 1 << 16;

    struct Wait
    {
        qint64 startNs = 0;
        qint64 endNs = 0;
    };

    static qint64 nowNs();
    void sendLoop();
    void answerLoop();
    // Whether a time-out wait overlapped [fromNs, toNs].
    bool metWait(qint64 fromNs, qint64 toNs) const;

    const Settings settings;
    LoopbackPeer peer;
    std::vector<std::atomic<qint64>> sentAtNs;
    std::atomic<quint64> sent { 0 };
    std::atomic<quint64> answered { 0 };
    std::atomic<quint64> wrong { 0 };
    std::atomic<bool> sending { true };
    std::atomic<bool> stopping { false };
    mutable std::mutex timingMutex;
    Timings timings;
    // The last few waits, the newest still open while its end is max. Waits
    // come every half minute; an answer is never that late.
    static constexpr size_t WaitsKept = 4;
    mutable std::mutex waitMutex;
    std::array<Wait, WaitsKept> waits {};
    size_t waitCount = 0;
    bool expectedLed = false; // the reply rules' LED
    std::thread sender;
    std::thread receiver;
};
