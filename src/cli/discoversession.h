#pragma once

#include "clioptions.h"

#include <QHostAddress>

// The discover command: one broadcast, then a line for every board that
// answers before the time-out.
class DiscoverSession
{
public:
    explicit DiscoverSession(const CliOptions &options) : options(options) {}

    // Returns the exit code; runs an event loop until the time-out.
    int run();

private:
    void printBoard(const QHostAddress &address, quint16 port, const QByteArray &reply, double rttMs) const;

    const CliOptions &options;
};
