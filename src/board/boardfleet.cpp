#include "boardfleet.h"

#include "exitcode.h"
#include "hostlookup.h"
#include "hosttext.h"
#include "socketplatform.h"
#include "trafficprinter.h"

#include <QNetworkDatagram>

namespace {

// Presses sent in one turn of the event loop when the loop fell behind.
constexpr int MaxPressesPerTurn = 256;
// Descriptors the program needs besides the boards' sockets.
constexpr qint64 SpareDescriptors = 64;

} // namespace

BoardFleet::BoardFleet(const BoardOptions &options, TrafficPrinter &printer, QObject *parent)
    : QObject(parent),
      options(options),
      printer(printer)
{
    pressTimer.setSingleShot(true);
    expiryTimer.setSingleShot(true);
    connect(&pressTimer, &QTimer::timeout, this, &BoardFleet::pressDue);
    connect(&expiryTimer, &QTimer::timeout, this, &BoardFleet::expireDue);
    connect(&broadcastSocket, &QUdpSocket::readyRead, this, &BoardFleet::readBroadcasts);
}

BoardFleet::~BoardFleet() = default;

bool BoardFleet::start()
{
    QHostAddress toolAddress;
    if (!options.toggleHost.isEmpty()) {
        // The window's reading of a destination text.
        SendFailure failure;
        toolAddress = resolveHost(options.toggleHost, &failure).value_or(QHostAddress());
        if (toolAddress.isNull()) {
            printer.note(QStringLiteral("no toggle requests to the tool: %1").arg(sendFailureText(failure)));
            return false;
        }
    }
    if (!startBoards())
        return false;
    if (!toolAddress.isNull()) {
        for (const auto &board : boards)
            board->setToolAddress(toolAddress);
        pressesTotal = qint64(options.count) * qint64(boards.size());
        clock.start();
        pressTimer.start(0);
    }
    return true;
}

bool BoardFleet::startBoards()
{
    const int count = qMax(options.boards, 1);
    if (options.boards > 0) {
        const qint64 limit = SocketPlatform::raiseDescriptorLimit();
        if (limit > 0 && count + SpareDescriptors > limit) {
            printer.note(QStringLiteral("%1 boards need %2 open descriptors; this process may have %3 "
                                        "(ulimit -n)")
                                 .arg(count)
                                 .arg(count + SpareDescriptors)
                                 .arg(limit));
            return false;
        }
    }
    boards.reserve(size_t(count));
    const quint32 firstAddress = options.bindAddress.toIPv4Address();
    quint16 port = options.port;
    for (int i = 0; i < count; ++i) {
        const QHostAddress address = options.onePort ? QHostAddress(firstAddress + quint32(i)) : options.bindAddress;
        // --port 0: the system picks each board's port; with --one-port it
        // picks the first, which the others then share.
        const quint16 boardPort = options.onePort || options.port == 0 ? port : quint16(options.port + i);
        auto board = std::make_unique<BoardSimulator>(options, printer, state, address, boardPort);
        if (!board->start())
            return false;
        if (options.onePort && i == 0)
            port = board->port();
        connect(board.get(), &BoardSimulator::handled, this, &BoardFleet::afterDatagram);
        boards.push_back(std::move(board));
    }
    // On a LAN address a rack stays deaf to broadcasts: it answers no one else's.
    if (options.onePort && options.bindAddress.isLoopback())
        listenForBroadcasts(port);
    return true;
}

void BoardFleet::listenForBroadcasts(quint16 port)
{
    // Loopback has no broadcast flag, yet Linux treats this as its broadcast address.
    const QHostAddress broadcast(QStringLiteral("127.255.255.255"));
    // Linux lets a socket take a broadcast address: it then hears what is
    // sent there and nothing else. Where that is refused, no board hears one.
    if (!broadcastSocket.bind(broadcast, port, QAbstractSocket::DontShareAddress)) {
        printer.note(QStringLiteral("cannot listen on %1:%2 (%3): the boards hear no broadcast")
                             .arg(addressText(broadcast))
                             .arg(port)
                             .arg(broadcastSocket.errorString()));
        return;
    }
    printer.note(QStringLiteral("every board hears %1:%2").arg(addressText(broadcast)).arg(port));
}

void BoardFleet::readBroadcasts()
{
    while (broadcastSocket.hasPendingDatagrams() && !state.finishing) {
        const QNetworkDatagram datagram = broadcastSocket.receiveDatagram();
        if (!datagram.isValid())
            break;
        for (const auto &board : boards) {
            if (state.finishing)
                break;
            board->takeBroadcast(datagram);
        }
    }
}

void BoardFleet::pressDue()
{
    // Board i of N presses at i/N of every period, so that the requests of
    // a fleet are spread evenly, not sent all at once.
    const double stepMs = double(options.toggleEveryMs) / double(boards.size());
    int pressed = 0;
    while (pressesDone < pressesTotal && !state.finishing) {
        const auto dueMs = qint64(double(pressesDone) * stepMs);
        const qint64 nowMs = clock.elapsed();
        if (dueMs > nowMs) {
            pressTimer.start(int(dueMs - nowMs));
            break;
        }
        if (pressed == MaxPressesPerTurn) {
            pressTimer.start(0);
            break;
        }
        BoardSimulator *board = boards[size_t(pressesDone % qint64(boards.size()))].get();
        ++pressesDone;
        ++pressed;
        if (const auto due = board->press()) {
            expiries.push_back({ *due, board });
            if (expiries.size() == 1)
                scheduleExpiry();
        }
    }
    checkDone();
}

void BoardFleet::expireDue()
{
    // A timer may fire a little early; what is not yet due waits for the next.
    while (!expiries.empty() && expiries.front().due.hasExpired()) {
        // Answered meanwhile or not: the board knows, and gives up only the overdue.
        expiries.front().board->expireRequests();
        expiries.pop_front();
    }
    scheduleExpiry();
    checkDone();
}

void BoardFleet::scheduleExpiry()
{
    if (expiries.empty())
        expiryTimer.stop();
    else
        expiryTimer.start(int(expiries.front().due.remainingTime()));
}

void BoardFleet::afterDatagram()
{
    if (options.exitAfter > 0 && state.datagramsReceived >= options.exitAfter)
        finish(ExitCode::Ok);
    else
        checkDone();
}

void BoardFleet::checkDone()
{
    if (!options.exitWhenDone || pressesDone < pressesTotal || state.awaitedAnswers > 0)
        return;
    finish(state.requestsFailed == 0 ? ExitCode::Ok : ExitCode::Failed);
}

void BoardFleet::finish(int exitCode)
{
    if (state.finishing)
        return;
    state.finishing = true;
    pressTimer.stop();
    expiryTimer.stop();
    emit finished(exitCode);
}
