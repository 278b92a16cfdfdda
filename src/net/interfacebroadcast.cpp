#include "interfacebroadcast.h"

#include <QNetworkInterface>

#include <algorithm>

namespace {

QString describe(const QNetworkInterface &card)
{
    const QString human = card.humanReadableName();
    return human.isEmpty() || human == card.name() ? card.name()
                                                     : QStringLiteral("%1 (%2)").arg(card.name(), human);
}

} // namespace

QStringList interfaceNames()
{
    QStringList names;
    for (const QNetworkInterface &card : QNetworkInterface::allInterfaces())
        names << describe(card);
    return names;
}

InterfaceBroadcast interfaceBroadcast(const QString &name)
{
    InterfaceBroadcast result;
    const QList<QNetworkInterface> cards = QNetworkInterface::allInterfaces();
    auto card = std::find_if(cards.cbegin(), cards.cend(),
                             [&](const QNetworkInterface &c) { return c.name() == name; });
    if (card == cards.cend()) {
        card = std::find_if(cards.cbegin(), cards.cend(), [&](const QNetworkInterface &c) {
            return c.humanReadableName().compare(name, Qt::CaseInsensitive) == 0;
        });
    }
    if (card == cards.cend()) {
        const QStringList names = interfaceNames();
        result.error = names.isEmpty()
                ? QStringLiteral("no network interface \"%1\": the system lists none").arg(name)
                : QStringLiteral("no network interface \"%1\"; there are: %2")
                          .arg(name, names.join(QStringLiteral(", ")));
        return result;
    }
    result.name = card->name();
    const QNetworkInterface::InterfaceFlags flags = card->flags();
    if (!flags.testFlag(QNetworkInterface::IsUp)) {
        result.error = QStringLiteral("network interface %1 is down").arg(describe(*card));
        return result;
    }
    // Windows gives even its loopback and tunnel adapters a broadcast address
    // that leads nowhere; only a card that can broadcast reaches a segment.
    const bool canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast)
            && !flags.testFlag(QNetworkInterface::IsLoopBack)
            && !flags.testFlag(QNetworkInterface::IsPointToPoint);
    bool hasIPv4 = false;
    for (const QNetworkAddressEntry &entry : card->addressEntries()) {
        if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        hasIPv4 = true;
        if (canBroadcast && !entry.broadcast().isNull()) {
            result.destination = entry.broadcast();
            result.source = entry.ip();
            return result;
        }
    }
    result.error = hasIPv4
            ? QStringLiteral("network interface %1 has no IPv4 broadcast address (a loopback or "
                             "point-to-point link, such as a VPN): name the card on the boards' network")
                      .arg(describe(*card))
            : QStringLiteral("network interface %1 has no IPv4 address").arg(describe(*card));
    return result;
}
