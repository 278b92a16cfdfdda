#pragma once

#include "commandframe.h"
#include "commandresponder.h"
#include "latencyhistogram.h"
#include "loopbackpeer.h"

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

    explicit SoakLoad(const Settings &settings);
    ~SoakLoad();
    SoakLoad(const SoakLoad &) = delete;
    SoakLoad &operator=(const SoakLoad &) = delete;

    // Stops sending; answers are still taken until the destructor.
    void stopSending() { sending = false; }
    Counts counts() const;
    // The latencies since the last call; the next ones start afresh.
    LatencyHistogram takeLatencies();

    // The n-th command of the run: mostly plain commands, some toggle
    // requests and some of the command that has nothing to say.
    static QByteArray command(quint64 n);

private:
    using Clock = std::chrono::steady_clock;
    // Commands on their way at once; far above a burst and what arrives
    // while the window waits out a send.
    static constexpr size_t InFlight = 1 << 16;

    void sendLoop();
    void answerLoop();

    const Settings settings;
    LoopbackPeer peer;
    std::vector<std::atomic<qint64>> sentAtNs;
    std::atomic<quint64> sent { 0 };
    std::atomic<quint64> answered { 0 };
    std::atomic<quint64> wrong { 0 };
    std::atomic<bool> sending { true };
    std::atomic<bool> stopping { false };
    mutable std::mutex latencyMutex;
    LatencyHistogram latencies;
    CommandResponder rules;
    std::thread sender;
    std::thread receiver;
};
