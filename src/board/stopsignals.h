#pragma once

#include <QObject>
#include <QTimer>

// Turns SIGINT and SIGTERM into a signal on the event loop's thread, where
// the program can finish cleanly. Only one instance may exist.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);

signals:
    void stopRequested(int signalNumber);

private:
    void check();

    QTimer poll;
};
