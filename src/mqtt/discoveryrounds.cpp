#include "discoveryrounds.h"

#include "hosttext.h"
#include "interfacebroadcast.h"

DiscoveryRounds::DiscoveryRounds(QObject *parent)
    : QObject(parent)
{
    connect(&rounds, &QTimer::timeout, this, &DiscoveryRounds::runRound);
    connect(&discovery, &BoardDiscovery::boardFound, this,
            [this](const QHostAddress &address, quint16 port) { emit found(address.toIPv4Address(), port); });
    connect(&discovery, &BoardDiscovery::finished, this, &DiscoveryRounds::roundEnded);
}

void DiscoveryRounds::start(const Settings &wanted, const QByteArray &wantedFrame)
{
    settings = wanted;
    frame = wantedFrame;
    rounds.start(settings.everyMs);
    runRound();
}

void DiscoveryRounds::stop()
{
    rounds.stop();
    discovery.stop();
}

void DiscoveryRounds::runRound()
{
    QHostAddress destination = settings.destination;
    QHostAddress source = settings.source;
    // Looked up each round: the card may have come up, or changed address, since.
    if (!settings.interfaceName.isEmpty()) {
        const InterfaceBroadcast route = interfaceBroadcast(settings.interfaceName);
        if (route.destination.isNull()) {
            emit note(QStringLiteral("discovery: %1").arg(route.error));
            return;
        }
        destination = route.destination;
        source = route.source;
    }
    if (!discovery.start(destination, settings.port, frame, WindowMs, source))
        emit note(QStringLiteral("discovery: cannot send to %1:%2: %3")
                          .arg(addressText(destination))
                          .arg(settings.port)
                          .arg(discovery.errorString()));
}
