#pragma once

#include "benchreport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

// The common end of the two start-up programs: show the window, say
// "shown" once it is exposed and painted, idle a while, then say the
// resident memory and quit. With --exit-when-shown it quits at "shown", so
// that a profiler sees the start-up and nothing after it.
namespace WindowShown {

constexpr int IdleMs = 1000;

inline qint64 residentKiB()
{
    return BenchReport::residentKiB(QStringLiteral("/proc/self/status"));
}

inline int run(QWidget &window)
{
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed())
            return;
        poll.stop();
        // Let the first paint happen before calling the window shown.
        QCoreApplication::processEvents();
        std::printf("shown\n");
        std::fflush(stdout);
        if (QCoreApplication::arguments().contains(QStringLiteral("--exit-when-shown")))
            std::_Exit(0);
        QTimer::singleShot(IdleMs, &window, [] {
            std::printf("rss %lld\n", residentKiB());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    poll.start(0);
    return QCoreApplication::exec();
}

} // namespace WindowShown
