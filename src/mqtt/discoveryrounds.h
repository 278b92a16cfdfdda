#pragma once

#include "boarddiscovery.h"
#include "udp_routines.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

// BoardDiscovery run now and again every so often, to a broadcast address
// or through one network card, telling each board it finds.
class DiscoveryRounds : public QObject
{
    Q_OBJECT

public:
    // How long a round collects replies, as vantrel-cli discover does.
    static constexpr int WindowMs = 1000;

    struct Settings
    {
        QHostAddress destination { QHostAddress::Broadcast };
        quint16 port = DefaultPort::Board;
        QHostAddress source { QHostAddress::AnyIPv4 };
        QString interfaceName; // set: destination and source are that card's
        int everyMs = 300000;
    };

    explicit DiscoveryRounds(QObject *parent = nullptr);

    // Starts the first round with frame now.
    void start(const Settings &settings, const QByteArray &frame);
    void stop();

signals:
    void found(quint32 ipv4, quint16 port);
    // A round is over; every board that answered in it was found().
    void roundEnded();
    void note(const QString &message);

private:
    void runRound();

    Settings settings;
    QByteArray frame;
    BoardDiscovery discovery;
    QTimer rounds;
};
