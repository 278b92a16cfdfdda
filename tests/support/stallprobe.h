#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Ticks on the thread it lives on and keeps the longest gap between two
// ticks: how long that thread's event loop went without turning.
class StallProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int TickMs = 5;

    explicit StallProbe(QObject *parent = nullptr);

    void start();
    void stop() { timer.stop(); }
    qint64 longestGapMs() const { return longest; }

private:
    void tick();

    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
};
