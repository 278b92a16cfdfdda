#pragma once

#include "udp_routines.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// What the simulator was asked to do on its command line.
struct BoardOptions
{
    static constexpr quint16 DefaultPort = ::DefaultPort::Board;
    static constexpr quint16 DefaultToolPort = ::DefaultPort::Listener;
    static constexpr int DefaultToggleEveryMs = 1000;
    static constexpr int DefaultReplyTimeoutMs = 1000;
    // A rack for tests and benchmarks; each board holds one socket.
    static constexpr int MaxBoards = 20000;

    enum class Outcome { Run, Help, UsageError };

    QHostAddress bindAddress { QHostAddress::AnyIPv4 };
    quint16 port = DefaultPort; // 0: any free port
    QString toggleHost;         // empty: the board sends no requests of its own
    quint16 toolPort = DefaultToolPort;
    int count = 1;
    int toggleEveryMs = DefaultToggleEveryMs;
    int replyTimeoutMs = DefaultReplyTimeoutMs;
    int exitAfter = 0; // 0: no limit
    bool exitWhenDone = false;
    bool details = false;
    bool silent = false; // a board that has hung: receives, never answers
    int boards = 0;       // --boards N; 0: one board, printed as one board always was
    bool onePort = false; // the boards on consecutive addresses from bindAddress, all on port

    Outcome outcome = Outcome::Run;
    QString helpText;
    QString error;

    // arguments as in QCoreApplication::arguments(), program name first.
    static BoardOptions parse(const QStringList &arguments);
};
