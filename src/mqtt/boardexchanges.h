#pragma once

#include "datagramsocket.h"
#include "trafficjson.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

// Request-and-reply exchanges with many boards over one UDP socket. Each
// board has at most one exchange out, later ones wait in its own queue; each
// exchange has its own time-out, so a silent board holds up only itself. As
// in the window, a reply counts only from the board's address and port.
//
// With every time-out the same, deadlines fall in the order the commands
// went out: one queue of deadlines and one timer serve every board.
//
// One socket serves all, so a reply that comes after its time-out could be
// taken for the next exchange's. A board whose exchange timed out therefore
// waits one more time-out before its next, and what it sends meanwhile is
// late, as the window's fresh socket per exchange makes it.
class BoardExchanges : public QObject
{
    Q_OBJECT

public:
    // Exchanges out at once, across all boards: their replies fit the
    // socket's receive queue even at the system's default limit.
    static constexpr int MaxInFlight = 128;
    // Requests a board may have waiting; beyond, a new one is refused.
    static constexpr int MaxQueuedPerBoard = 64;

    enum class Purpose : quint8 { Poll, Led, Toggle, Command };

    struct Request
    {
        Purpose purpose = Purpose::Poll;
        qint32 cmd = 0;
        QByteArray text;
    };

    struct Result
    {
        TrafficJson::Outcome outcome = TrafficJson::Outcome::NoReply;
        QByteArray reply;
        double rttMs = -1;
        QString error;
    };

    // Called just before a request goes out, so that it can be filled in
    // from what the exchanges before it left behind (a toggle's target).
    using Preparer = std::function<void(int board, Request &request)>;
    using Finisher = std::function<void(int board, const Request &request, const Result &result)>;

    BoardExchanges(Preparer preparer, Finisher finisher, QObject *parent = nullptr);

    // The socket on bindIpv4 (host order; 0: every address), any free port.
    bool open(quint32 bindIpv4, QString *error);
    void close();
    quint16 localPort() const { return socket.port(); }
    void setTimeout(int ms) { timeoutMs = ms; }
    int timeout() const { return timeoutMs; }

    // Boards are numbered in the order they are added, from 0.
    int addBoard(quint32 ipv4, quint16 port);
    int boardAt(quint32 ipv4, quint16 port) const;
    quint32 boardAddress(int board) const { return boards[size_t(board)].ipv4; }
    quint16 boardPort(int board) const { return boards[size_t(board)].port; }

    // False when the board's queue is full.
    bool submit(int board, Request request);
    bool isIdle(int board) const;

signals:
    void strayDatagram(quint32 ipv4, quint16 port, int board);

private:
    struct Board
    {
        quint32 ipv4 = 0;
        quint16 port = 0;
        bool busy = false;
        bool draining = false; // after a time-out, until its late reply is past
        bool waiting = false;  // in the queue for a free place
        quint32 serial = 0;
        qint64 sentNs = 0;
        Request current;
        QList<Request> queue;
    };

    struct Deadline
    {
        qint64 atNs;
        int board;
        quint32 serial;
    };

    void receive(const QByteArray &data, quint32 ipv4, quint16 port);
    void pump();
    void startNext(int board);
    void complete(int board, const Result &result);
    void drained(int board);
    void expire();
    bool isCurrent(const Deadline &deadline) const;
    void armTimer();

    Preparer preparer;
    Finisher finisher;
    DatagramSocket socket;
    std::vector<Board> boards;
    QHash<quint64, int> boardIndex;
    std::deque<Deadline> deadlines;
    std::deque<int> waitingBoards;
    QTimer deadlineTimer;
    QElapsedTimer clock;
    int timeoutMs = 500;
    int inFlight = 0;
};
