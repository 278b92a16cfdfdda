#include "bridgesession.h"

#include "bridgetopics.h"
#include "exitcode.h"
#include "output.h"
#include "vantrelversion.h"

BridgeSession::BridgeSession(const BridgeOptions &options, QObject *parent)
    : QObject(parent),
      options(options),
      bridge(bridgeSettings(options), mqtt)
{
    connect(&mqtt, &MqttClient::note, this, &Output::note);
    connect(&bridge, &MqttBridge::note, this, &Output::note);
    connect(&bridge, &MqttBridge::finished, this, &BridgeSession::finished);
}

MqttBridge::Settings BridgeSession::bridgeSettings(const BridgeOptions &options)
{
    MqttBridge::Settings settings;
    settings.base = options.base;
    settings.prefix = options.discoveryPrefix;
    settings.id = options.id;
    settings.version = QStringLiteral(VANTREL_VERSION);
    settings.answerPort = options.answerPort;
    settings.bindIpv4 = options.bindIpv4;
    settings.pollMs = options.pollMs;
    settings.timeoutMs = options.timeoutMs;
    return settings;
}

int BridgeSession::start()
{
    QString error;
    for (const BridgeOptions::Board &board : options.boards) {
        if (!bridge.addBoard(board.name, board.ipv4, board.port, &error)) {
            Output::note(error);
            return ExitCode::Usage;
        }
    }
    if (!bridge.start(&error)) {
        Output::note(error);
        return ExitCode::Failed;
    }
    if (options.discover) {
        DiscoveryRounds::Settings discovery;
        if (!options.discoverTo.isNull())
            discovery.destination = options.discoverTo;
        discovery.port = options.discoverPort;
        discovery.interfaceName = options.interfaceName;
        if (options.bindIpv4 != 0)
            discovery.source = QHostAddress(options.bindIpv4);
        discovery.everyMs = options.discoverEveryMs;
        bridge.discover(discovery);
    }
    MqttClient::Settings settings;
    settings.host = options.brokerHost;
    settings.port = options.brokerPort;
    settings.tls = options.tls;
    settings.caFile = options.caFile;
    settings.clientId = options.clientId.toUtf8();
    settings.username = options.username.toUtf8();
    settings.password = options.password.toUtf8();
    settings.willTopic = BridgeTopics::statusTopic(options.base, options.id);
    settings.willPayload = BridgeTopics::OfflinePayload;
    const qsizetype boards = options.boards.size();
    Output::note(QStringLiteral("bridging %1%2 to broker %3:%4 as \"%5\"")
                         .arg(boards == 1 ? QStringLiteral("1 board") : QStringLiteral("%1 boards").arg(boards))
                         .arg(options.discover ? QStringLiteral(" and those discovery finds") : QString())
                         .arg(options.brokerHost)
                         .arg(options.brokerPort)
                         .arg(options.id));
    if (!mqtt.start(settings, &error)) {
        Output::note(error);
        return ExitCode::Failed;
    }
    return -1;
}

void BridgeSession::stop()
{
    bridge.stop();
}
