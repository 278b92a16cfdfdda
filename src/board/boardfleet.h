#pragma once

#include "boardoptions.h"
#include "boardsimulator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <deque>
#include <memory>
#include <vector>

class TrafficPrinter;

// The boards of one simulator: one, as a single board has always run, or
// --boards N, each with its own socket and LED. One timer presses every
// board's button in turn and one gives up the overdue requests, so the
// cost of a board is its socket.
class BoardFleet : public QObject
{
    Q_OBJECT

public:
    BoardFleet(const BoardOptions &options, TrafficPrinter &printer, QObject *parent = nullptr);
    ~BoardFleet() override;

    // Binds every board and schedules the presses; false, with the reason
    // printed, when any of it cannot be done.
    bool start();

signals:
    // The program should end: a limit of the options was reached.
    void finished(int exitCode);

private:
    bool startBoards();
    void listenForBroadcasts(quint16 port);
    void readBroadcasts();
    void pressDue();
    void expireDue();
    void scheduleExpiry();
    void afterDatagram();
    void checkDone();
    void finish(int exitCode);

    const BoardOptions options;
    TrafficPrinter &printer;
    FleetState state;
    std::vector<std::unique_ptr<BoardSimulator>> boards;
    // --one-port on loopback: the address all the boards hear together.
    QUdpSocket broadcastSocket;
    QTimer pressTimer;
    QTimer expiryTimer;
    QElapsedTimer clock;
    qint64 pressesDone = 0;
    qint64 pressesTotal = 0;
    // In the order sent, which is the order they fall due: every request
    // waits the same time.
    struct Expiry
    {
        QDeadlineTimer due;
        BoardSimulator *board;
    };
    std::deque<Expiry> expiries;
};
