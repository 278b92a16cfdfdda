#pragma once

#include "loopbackpeer.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs a real event loop until done() holds or timeoutMs passed. QTest's own
// waits sleep between rounds of events, which would show up as stalls and
// as datagrams the window never got the chance to read.
inline bool waitInLoop(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(2);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The next reply to client, while the window's thread goes on turning.
inline QByteArray awaitReply(const LoopbackPeer &client, int timeoutMs)
{
    QByteArray reply;
    waitInLoop([&] {
        if (const auto next = client.receive(0))
            reply = *next;
        return !reply.isNull();
    }, timeoutMs);
    return reply;
}
