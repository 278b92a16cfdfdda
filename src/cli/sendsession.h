#pragma once

#include "clioptions.h"
#include "roundtrips.h"
#include "trafficjson.h"
#include "udpclient.h"

#include <QElapsedTimer>

// The send command: one exchange per command, each as the window's
// "Send UDP" makes it, on a socket of its own.
class SendSession
{
public:
    explicit SendSession(const CliOptions &options) : options(options) {}

    // Returns the exit code.
    int run();

private:
    using Outcome = TrafficJson::Outcome;

    Outcome exchange(const SendCommand &command);
    void report(const SendCommand &command, Outcome outcome, double rttMs,
                const UdpClient::Datagram &reply, const QString &error);
    void count(Outcome outcome, double rttMs);
    void pace();

    const CliOptions &options;
    // options.host, or the broadcast address of the --interface card.
    QString host;
    UdpClient client;
    RoundTrips roundTrips;
    QElapsedTimer paceClock;
    qint64 lastSendNs = -1;
};
