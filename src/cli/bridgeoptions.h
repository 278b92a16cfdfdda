#pragma once

#include <QList>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// What "vantrel-cli bridge" was asked to do on its command line, with the
// boards from its files and the broker's credentials already read.
struct BridgeOptions
{
    static constexpr int DefaultPollMs = 5000;
    static constexpr int DefaultTimeoutMs = 500;
    static constexpr int MinPollMs = 100;
    static constexpr int DefaultDiscoverEveryMs = 5 * 60 * 1000;

    enum class Mode { Run, Help, UsageError };

    struct Board
    {
        QString name;
        quint32 ipv4 = 0;
        quint16 port = 0;
    };

    Mode mode = Mode::UsageError;

    QString brokerHost = QStringLiteral("localhost");
    quint16 brokerPort = 0; // 0: the default for plain or TLS
    bool tls = false;
    QString caFile;
    QString username;
    QString password;
    QString clientId;
    QString id;
    QString base = QStringLiteral("vantrel");
    QString discoveryPrefix = QStringLiteral("homeassistant");

    quint16 answerPort = 0;
    quint32 bindIpv4 = 0; // 0: every address
    int pollMs = DefaultPollMs;
    int timeoutMs = DefaultTimeoutMs;
    QList<Board> boards;

    bool discover = false;
    QHostAddress discoverTo; // null: 255.255.255.255, or the card's broadcast address
    quint16 discoverPort = 0;
    int discoverEveryMs = DefaultDiscoverEveryMs;
    QString interfaceName;

    QString helpText;
    QString error;

    // arguments as in QCoreApplication::arguments(): program name, then "bridge".
    static BridgeOptions parse(const QStringList &arguments);
};
