#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// One poll per board every interval, spread evenly over it so that polls
// never come in one burst, on one timer however many boards there are.
class PollSchedule : public QObject
{
    Q_OBJECT

public:
    // The shortest step of the schedule: with many boards, each step polls several.
    static constexpr int MinStepMs = 20;

    using Poll = std::function<void(int board)>;

    explicit PollSchedule(Poll poll, QObject *parent = nullptr);

    // Polls board 0 at once, then the others in turn.
    void start(int intervalMs, int boardCount);
    void stop();
    // Takes a changed number of boards in at the next step, starting the round over.
    void setBoardCount(int count);

private:
    void restart();
    void due();

    Poll poll;
    QTimer timer;
    QElapsedTimer clock;
    int intervalMs = 0;
    int boards = 0;
    qint64 done = 0;
    bool stale = false;
};
