#pragma once

#include "commandtext.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// What vantrel-cli was asked to do on its command line.
struct CliOptions
{
    static constexpr int DefaultTimeoutMs = 500;
    // Long enough for boards behind Wi-Fi or a busy switch, short enough for a script.
    static constexpr int DefaultDiscoverTimeoutMs = 1000;
    static constexpr int MaxCount = 1000000;
    static constexpr const char *BroadcastAddress = "255.255.255.255";

    enum class Mode { Send, Listen, Discover, Help, Version, UsageError };

    Mode mode = Mode::UsageError;
    bool json = false;

    // send
    QString host;
    quint16 port = 0;
    bool broadcast = false;
    SendCommand command;
    bool fromStdin = false;
    bool many = false; // --count or standard input: a summary follows
    int count = 1;
    int intervalMs = 0;
    int timeoutMs = DefaultTimeoutMs;

    // send --broadcast and discover: the network card the broadcast leaves by
    QString interfaceName;
    // discover --to: the address instead of 255.255.255.255 (null: not given)
    QHostAddress discoverTo;

    // listen
    quint16 listenPort = 0;
    bool echo = false;

    QString helpText;
    QString error;

    // arguments as in QCoreApplication::arguments(), program name first.
    static CliOptions parse(const QStringList &arguments);
};
