#include "boardexchanges.h"

#include "commandframe.h"

namespace {

quint64 key(quint32 ipv4, quint16 port)
{
    return (quint64(ipv4) << 16) | port;
}

} // namespace

BoardExchanges::BoardExchanges(Preparer preparer, Finisher finisher, QObject *parent)
    : QObject(parent),
      preparer(std::move(preparer)),
      finisher(std::move(finisher)),
      socket([this](const QByteArray &data, quint32 ipv4, quint16 port) { receive(data, ipv4, port); })
{
    clock.start();
    deadlineTimer.setSingleShot(true);
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&deadlineTimer, &QTimer::timeout, this, &BoardExchanges::expire);
}

bool BoardExchanges::open(quint32 bindIpv4, QString *error)
{
    if (socket.open(0, bindIpv4))
        return true;
    *error = socket.errorString();
    return false;
}

void BoardExchanges::close()
{
    socket.close();
    deadlineTimer.stop();
}

int BoardExchanges::addBoard(quint32 ipv4, quint16 port)
{
    Board board;
    board.ipv4 = ipv4;
    board.port = port;
    boards.push_back(std::move(board));
    boardIndex.insert(key(ipv4, port), int(boards.size()) - 1);
    return int(boards.size()) - 1;
}

int BoardExchanges::boardAt(quint32 ipv4, quint16 port) const
{
    return boardIndex.value(key(ipv4, port), -1);
}

bool BoardExchanges::isIdle(int index) const
{
    const Board &board = boards[size_t(index)];
    return !board.busy && !board.draining && board.queue.isEmpty();
}

bool BoardExchanges::submit(int index, Request request)
{
    Board &board = boards[size_t(index)];
    if (board.queue.size() >= MaxQueuedPerBoard)
        return false;
    board.queue.append(std::move(request));
    if (!board.busy && !board.draining && !board.waiting) {
        board.waiting = true;
        waitingBoards.push_back(index);
    }
    pump();
    return true;
}

void BoardExchanges::pump()
{
    while (inFlight < MaxInFlight && !waitingBoards.empty()) {
        const int index = waitingBoards.front();
        waitingBoards.pop_front();
        boards[size_t(index)].waiting = false;
        startNext(index);
    }
}

void BoardExchanges::startNext(int index)
{
    Board &board = boards[size_t(index)];
    if (board.busy || board.draining || board.queue.isEmpty())
        return;
    board.current = board.queue.takeFirst();
    if (preparer)
        preparer(index, board.current);
    board.busy = true;
    ++board.serial;
    ++inFlight;
    board.sentNs = clock.nsecsElapsed();
    if (!socket.send(CommandFrame::build(board.current.cmd, board.current.text), board.ipv4, board.port)) {
        Result result;
        result.outcome = TrafficJson::Outcome::Failed;
        result.error = QStringLiteral("the datagram could not be sent");
        complete(index, result);
        return;
    }
    const bool wasEmpty = deadlines.empty();
    deadlines.push_back({ board.sentNs + qint64(timeoutMs) * 1000000, index, board.serial });
    if (wasEmpty)
        armTimer();
}

void BoardExchanges::receive(const QByteArray &data, quint32 ipv4, quint16 port)
{
    const int index = boardAt(ipv4, port);
    if (index < 0 || !boards[size_t(index)].busy || boards[size_t(index)].draining) {
        emit strayDatagram(ipv4, port, index);
        return;
    }
    Result result;
    result.outcome = CommandFrame::isFrame(data) ? TrafficJson::Outcome::Reply : TrafficJson::Outcome::NotAFrame;
    result.reply = data;
    result.rttMs = (clock.nsecsElapsed() - boards[size_t(index)].sentNs) / 1e6;
    complete(index, result);
}

void BoardExchanges::complete(int index, const Result &result)
{
    Board &board = boards[size_t(index)];
    board.busy = false;
    --inFlight;
    const Request request = std::move(board.current);
    board.current = Request();
    if (!board.draining && !board.queue.isEmpty() && !board.waiting) {
        board.waiting = true;
        waitingBoards.push_back(index);
    }
    finisher(index, request, result);
    pump();
}

void BoardExchanges::expire()
{
    const qint64 now = clock.nsecsElapsed();
    while (!deadlines.empty() && deadlines.front().atNs <= now) {
        const Deadline deadline = deadlines.front();
        deadlines.pop_front();
        if (!isCurrent(deadline))
            continue;
        Board &board = boards[size_t(deadline.board)];
        if (board.draining) {
            drained(deadline.board);
            continue;
        }
        // Draining first: the finisher may already ask for the next exchange.
        board.draining = true;
        deadlines.push_back({ now + qint64(timeoutMs) * 1000000, deadline.board, board.serial });
        complete(deadline.board, Result());
    }
    armTimer();
}

void BoardExchanges::drained(int index)
{
    Board &board = boards[size_t(index)];
    board.draining = false;
    if (!board.queue.isEmpty() && !board.waiting) {
        board.waiting = true;
        waitingBoards.push_back(index);
    }
    pump();
}

bool BoardExchanges::isCurrent(const Deadline &deadline) const
{
    // An exchange answered leaves its deadline behind.
    const Board &board = boards[size_t(deadline.board)];
    return (board.busy || board.draining) && board.serial == deadline.serial;
}

void BoardExchanges::armTimer()
{
    // The timer is set for the first deadline still current.
    while (!deadlines.empty() && !isCurrent(deadlines.front()))
        deadlines.pop_front();
    if (deadlines.empty()) {
        deadlineTimer.stop();
        return;
    }
    const qint64 waitNs = deadlines.front().atNs - clock.nsecsElapsed();
    deadlineTimer.start(int(qMax<qint64>(0, (waitNs + 999999) / 1000000)));
}
