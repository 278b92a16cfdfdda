// The bridge's side towards the broker: what it takes from there, and what it publishes.
#include "mqttbridge.h"

#include "bridgepayloads.h"
#include "bridgetopics.h"
#include "mqttclient.h"
#include "udp_routines.h"

using BridgeTopics::Leaf;
using Request = BoardExchanges::Request;
using Purpose = BoardExchanges::Purpose;

namespace {

// Subscriptions at QoS 1: a command the broker has taken is delivered.
constexpr int CommandQos = 1;

} // namespace

void MqttBridge::connected()
{
    cleared.clear();
    mqtt.subscribe(BridgeTopics::boardPattern(settings.base, Leaf::LedSet), CommandQos);
    mqtt.subscribe(BridgeTopics::boardPattern(settings.base, Leaf::Command), CommandQos);
    // Configs this bridge left on the broker come back retained: those of
    // boards no longer on its list are removed.
    for (const QByteArray &pattern : BridgeTopics::configPatterns(settings.prefix, settings.id))
        mqtt.subscribe(pattern, CommandQos);
    mqtt.publish(statusTopic, BridgeTopics::OnlinePayload, true, 1);
    for (int i = 0; i < int(boards.size()); ++i)
        publishBoard(i);
}

void MqttBridge::messageReceived(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    if (stopping)
        return;
    if (const auto config = BridgeTopics::parseConfigTopic(settings.prefix, settings.id, topic)) {
        configFound(config->name, topic, payload);
        return;
    }
    const auto boardTopic = BridgeTopics::parseBoardTopic(settings.base, topic);
    if (!boardTopic || (boardTopic->leaf != Leaf::LedSet && boardTopic->leaf != Leaf::Command))
        return;
    const QString topicText = QString::fromUtf8(topic);
    if (retained) {
        // A retained command would be carried out again at every connect.
        emit note(QStringLiteral("%1: ignored a retained message; commands count only as they are sent")
                          .arg(topicText));
        return;
    }
    const int board = boardsByName.value(boardTopic->name, -1);
    if (board < 0) {
        emit note(QStringLiteral("%1: no board is named \"%2\"; nothing sent").arg(topicText, boardTopic->name));
        return;
    }
    if (boardTopic->leaf == Leaf::LedSet)
        ledSetReceived(board, topic, payload);
    else
        commandReceived(board, topic, payload);
}

void MqttBridge::ledSetReceived(int board, const QByteArray &topic, const QByteArray &payload)
{
    QString error;
    const auto wanted = BridgePayloads::parseLedSet(payload, &error);
    if (!wanted) {
        emit note(QStringLiteral("%1: %2; nothing sent").arg(QString::fromUtf8(topic), error));
        return;
    }
    Request request;
    request.cmd = CommandCode::LedState;
    switch (*wanted) {
    case BridgePayloads::LedRequest::On:
        request.purpose = Purpose::Led;
        request.text = ReplyText::On;
        break;
    case BridgePayloads::LedRequest::Off:
        request.purpose = Purpose::Led;
        request.text = ReplyText::Off;
        break;
    case BridgePayloads::LedRequest::Toggle:
        request.purpose = Purpose::Toggle;
        break;
    }
    submit(board, std::move(request), topic);
}

void MqttBridge::commandReceived(int board, const QByteArray &topic, const QByteArray &payload)
{
    QString error;
    const auto command = BridgePayloads::parseCommand(payload, &error);
    if (!command) {
        emit note(QStringLiteral("%1: %2; nothing sent").arg(QString::fromUtf8(topic), error));
        return;
    }
    Request request;
    request.purpose = Purpose::Command;
    request.cmd = command->cmd;
    request.text = command->text;
    submit(board, std::move(request), topic);
}

void MqttBridge::submit(int board, Request request, const QByteArray &topic)
{
    if (!exchanges.submit(board, std::move(request))) {
        emit note(QStringLiteral("%1: %2 has %3 commands waiting already; nothing sent")
                          .arg(QString::fromUtf8(topic), boardText(board))
                          .arg(BoardExchanges::MaxQueuedPerBoard));
    }
}

void MqttBridge::configFound(const QString &name, const QByteArray &topic, const QByteArray &payload)
{
    if (payload.isEmpty() || boardsByName.contains(name))
        return;
    // The config first, so that Home Assistant lets go of the entity
    // before its state goes.
    publish(topic, QByteArray(), true);
    for (const QByteArray &retainedTopic : BridgeTopics::retainedTopicsOf(payload))
        publish(retainedTopic, QByteArray(), true);
    if (!cleared.contains(name)) {
        cleared.insert(name);
        emit note(QStringLiteral("removed the Home Assistant entities of \"%1\", which is no longer on the list")
                          .arg(name));
    }
}

// --- publishing ---

void MqttBridge::publishBoard(int index)
{
    const Board &board = boards[size_t(index)];
    BridgeTopics::Device device;
    device.base = settings.base;
    device.prefix = settings.prefix;
    device.id = settings.id;
    device.name = board.name;
    device.version = settings.version;
    for (auto component : { BridgeTopics::Component::Switch, BridgeTopics::Component::Event }) {
        publish(BridgeTopics::configTopic(settings.prefix, component, settings.id, board.name),
                BridgeTopics::configPayload(component, device), true);
    }
    if (board.led)
        publishLed(index);
    if (board.availability != Availability::Unknown)
        publishAvailability(index);
}

void MqttBridge::publishLed(int index)
{
    const Board &board = boards[size_t(index)];
    publish(BridgeTopics::boardTopic(settings.base, board.name, Leaf::Led),
            board.led.value_or(false) ? ReplyText::On : ReplyText::Off, true);
}

void MqttBridge::publishAvailability(int index)
{
    const Board &board = boards[size_t(index)];
    publish(BridgeTopics::boardTopic(settings.base, board.name, Leaf::Availability),
            board.availability == Availability::Online ? BridgeTopics::OnlinePayload : BridgeTopics::OfflinePayload, true);
}

bool MqttBridge::publish(const QByteArray &topic, const QByteArray &payload, bool retain)
{
    // While the broker is away nothing is queued: every (re)connect
    // publishes the state as it is then.
    return mqtt.publish(topic, payload, retain);
}
