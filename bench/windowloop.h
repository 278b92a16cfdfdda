#pragma once

#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <functional>
#include <thread>

// The window's event loop turned while a client thread talks to it.
namespace WindowLoop {

// Runs the window's event loop until the client thread is done.
inline void runWhile(const std::function<void()> &client)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        client();
        done = true;
    });
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    check.start(2);
    loop.exec();
    worker.join();
}

inline bool showAndWait(QWidget &window)
{
    window.show();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (window.windowHandle() && window.windowHandle()->isExposed())
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return window.windowHandle() && window.windowHandle()->isExposed();
}

} // namespace WindowLoop
