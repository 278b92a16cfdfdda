#pragma once

#include "bridgeoptions.h"
#include "mqttbridge.h"
#include "mqttclient.h"

#include <QObject>

// The bridge command: the broker's client and the bridge, started from the
// options, their notes on standard error, stopped by SIGINT or SIGTERM
// once "offline" has reached the broker.
class BridgeSession : public QObject
{
    Q_OBJECT

public:
    explicit BridgeSession(const BridgeOptions &options, QObject *parent = nullptr);

    // Returns the exit code to end with now, or -1 when the bridge runs.
    int start();
    void stop();

signals:
    void finished();

private:
    static MqttBridge::Settings bridgeSettings(const BridgeOptions &options);

    const BridgeOptions &options;
    MqttClient mqtt;
    MqttBridge bridge;
};
