#pragma once

#include "clioptions.h"
#include "roundtrips.h"
#include "trafficjson.h"
#include "udpclient.h"

#include <QElapsedTimer>

// The send command: one exchange per command, each as the window's
// "Send UDP" makes it, on a socket of its own, all to the address the
// destination's host was looked up as once, before the first.
class SendSession
{
public:
    explicit SendSession(const CliOptions &options) : options(options) {}

    // Returns the exit code.
    int run();

    // From the event loop on a stop signal: run() ends at its next look,
    // within StopCheckMs, with the summary.
    void requestStop(int signalNumber) { stopSignal = signalNumber; }

private:
    // How long a wait may hold up a stop signal.
    static constexpr int StopCheckMs = 50;

    using Outcome = TrafficJson::Outcome;

    Outcome exchange(const SendCommand &command);
    void report(const SendCommand &command, Outcome outcome, double rttMs,
                const UdpClient::Datagram &reply, const QString &error);
    void count(Outcome outcome, double rttMs);
    // Waits out the interval since the last send; false once stopped.
    bool pace();
    // Lets the event loop deliver a stop signal; true once one came.
    bool stopRequested();

    const CliOptions &options;
    // options.host, or the broadcast address of the --interface card.
    QString host;
    UdpClient client;
    UdpClient::Destination destination;
    bool destinationFound = false;
    SendFailure lookupFailure;
    RoundTrips roundTrips;
    QElapsedTimer paceClock;
    qint64 lastSendNs = -1;
    QElapsedTimer stopCheckClock;
    int stopSignal = 0;
};
