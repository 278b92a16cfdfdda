#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// Where a broadcast through one network card goes, and from where: the
// card's own (directed) broadcast address, from a socket bound to the card's
// IPv4 address, so that the system cannot pick another card for it.
struct InterfaceBroadcast
{
    QHostAddress destination; // null when the card cannot be used; error says why
    QHostAddress source;
    QString name; // the system's name of the card
    QString error;
};

// name: the system's name (eth0; on Windows e.g. ethernet_32769) or, where
// the system has one apart from it, the name a person sees (on Windows
// "Wi-Fi", "Ethernet 2"; compared without regard to case).
InterfaceBroadcast interfaceBroadcast(const QString &name);

// Every card's name, with the name a person sees in brackets where it differs.
QStringList interfaceNames();
